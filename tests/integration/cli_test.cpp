// The real `vantle` executable against the development backend, nginx and a
// private keyring (runs inside scripts/with-keyring).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "core/file_lock.h"
#include "core/json.h"
#include "core/system.h"
#include "support/dev_backend.h"
#include "support/nginx.h"
#include "support/json.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::Nginx;
using vantle::test::TempDir;
using vantle::test::json_of;

namespace {

// Drives the command-line program as a child process and checks its exit codes, its output and the
// files it leaves. Cli::run starts one command and returns a CliResult; run_on_terminal does the
// same on a pseudo-terminal, for prompts, progress and colour. Both fixtures create temporary
// directories first, then an nginx file host, a backend that is given the host's address, and a
// Cli pointed at that backend. The commands of one test share state through the data root, the
// home directory and the backend, so most steps depend on the ones before them. CliTest begins
// with a logout and a throttled file host, while MirrorTest begins signed in and unthrottled.
constexpr const char* kEmail = "cli@example.com";

// The code is the exit status, or 128 plus the signal number when a signal ended the process, and
// it stays -1 when run could not create its pipe. A terminal merges both output streams, so
// results from run_on_terminal have everything in out and nothing in err.
struct CliResult {
    int code = -1;
    std::string out, err;
};

// Holds what stays the same from command to command. Two objects with the same data root and home
// act on the same stored state, but each has its own env, so a variable set on one does not reach
// commands run by the other.
class Cli {
public:
    Cli(std::string data_root, std::string backend_url, std::string home)
        : data_root_(std::move(data_root)), backend_url_(std::move(backend_url)), home_(std::move(home)) {}

    // Runs the command; what `input` returns (asked once the command is running) is its standard input.
    CliResult run(std::vector<std::string> args, const std::function<std::string()>& input = {},
            const std::function<void(pid_t)>& while_running = {}) {
        // The common options go in front of the caller's arguments, so run({"whoami"}) becomes the
        // program path, --data-root, its value, --backend-url, its value, whoami. Callers can
        // therefore put further global options first in their own list.
        args.insert(args.begin(), {VANTLE_CLI_PATH, "--data-root", data_root_, "--backend-url", backend_url_});
        // Output is collected in two files instead of pipes: the parent does not read while the
        // command runs, and a full pipe would block the command. It also means that the command
        // sees no terminal on its standard output or error.
        TempDir io;
        int in_pipe[2];
        if (::pipe(in_pipe) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in_pipe[0], 0);
            ::close(in_pipe[1]);
            const int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
            ::setenv("XDG_STATE_HOME", (home_ + "/state").c_str(), 1);
            ::unsetenv("APPDATA");
            ::unsetenv("LOCALAPPDATA");
            ::unsetenv("VANTLE_REFRESH_TOKEN");
            // Applied after the unsetenv calls, so an entry can bring back a variable cleared just
            // above, as the tests do with VANTLE_REFRESH_TOKEN.
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            // execv wants an array of pointers closed by a null pointer. The pointers refer to the
            // strings in args, which must not change between here and the execv call.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        // Called only after the fork, so the callback can wait for something the running command
        // causes, such as a code being mailed. Calling it before the fork would make next_code
        // wait for a code that nobody has asked for yet.
        const std::string stdin_text = input ? input() : std::string();
        // Without text nothing is written, and closing the pipe gives the command end of file at
        // once. With text, the command reads it and then meets end of file, so a prompt beyond the
        // supplied lines cannot hang the test.
        if (!stdin_text.empty()) {
            if (::write(in_pipe[1], stdin_text.data(), stdin_text.size()) < 0) {
            }
        }
        ::close(in_pipe[1]);
        // Runs in the parent while the command is still unreaped, so the pid stays valid for kill
        // even if the command has already ended. Standard input is closed by then.
        if (while_running) while_running(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        CliResult r;
        // Follows the shell's convention: a normal exit gives its own status, and an end by signal
        // gives 128 plus the number, so SIGKILL (9) becomes 137. A program that could not be
        // started shows up as 127 from the _exit above.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after waitpid, when the command has ended and its output is complete.
        r.out = test::read_file(io / "out");
        r.err = test::read_file(io / "err");
        return r;
    }

    // Set in the command's environment on top of the test's own.
    std::map<std::string, std::string> env;

private:
    std::string data_root_, backend_url_, home_;
};

// The code mailed once the command asked for one: the backend's newest that is not `stale`.
std::string next_code(DevBackend& backend, const std::string& stale) {
    std::string code;
    // Asks up to 200 times at 25 ms intervals, about 5 seconds, until there is a six-character
    // code other than the stale one. On a timeout the last answer is returned as it is, possibly
    // empty or stale, and the sign-in that uses it decides the test.
    for (int i = 0; i < 200 && (code.size() != 6 || code == stale); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        code = backend.last_code(kEmail);
    }
    return code;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote in the text closes the string,
    // adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A line of `text` holding `cells` in this order, separated by spaces only.
bool has_row(const std::string& text, const std::vector<std::string>& cells) {
    // The row may begin anywhere after white space. Since \s also matches a newline, a row that is
    // not on the first line is found without relying on ^ matching at every line start.
    std::string pattern = "(^|\\s)";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Regex metacharacters in a cell are escaped, because cells hold dots and parentheses. The
        // cells 1.1.0 and stable give (^|\s)1\.1\.0 +stable(\s|$), which does not match 1x1x0.
        pattern += std::regex_replace(cells[i], std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        // Only spaces may stand between cells, so a match cannot run from one line into the next.
        if (i + 1 < cells.size()) pattern += " +";
    }
    pattern += "(\\s|$)";
    return std::regex_search(text, std::regex(pattern));
}

// Member order matters here: members are constructed in the order of their declaration, so the
// directories exist before nginx serves from them, and nginx has its address before the backend is
// told it. The limit of 60 KB a second per response stretches a download long enough for a test to
// interrupt it.
class CliTest : public ::testing::Test {
protected:
    CliTest()
        : nginx(backend_data / "files", "    limit_rate 60k;\n"),
          backend({"--data", backend_data.path(), "--files-url", nginx.url()}),
          cli(data.path(), backend.url(), home.path()) {}

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // servers that did not start.
        ASSERT_TRUE(nginx.running());
        ASSERT_TRUE(backend.running());
        // A stored session may live outside this test's temporary directories and outlast an
        // earlier test, so it is dropped first. The result is ignored because there may be nothing
        // to sign out of.
        cli.run({"logout"});
    }
    void sign_in() {
        // Requests the code and returns without prompting, so the next command can pass the code
        // as an argument. This uses up one of the codes the backend allows per hour.
        ASSERT_EQ(cli.run({"login", kEmail, "--send-only"}).code, 0);
        ASSERT_EQ(cli.run({"login", kEmail, "--code", backend.last_code(kEmail)}).code, 0);
    }

    TempDir home, backend_data, data;
    Nginx nginx;
    DevBackend backend;
    Cli cli;
};

}  // namespace

TEST_F(CliTest, SignInWithTheCodeOnStandardInput) {
    CliResult r = cli.run({"whoami"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vantle: Not signed in. (NOT_SIGNED_IN)\n");

    // An empty line counts as no code, yet this command has already had one mailed. That code
    // becomes the stale one below, and it is the first of the five this test may ask for.
    r = cli.run({"login", kEmail}, [] { return std::string("\n"); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vantle: No code was entered. (AUTH_INVALID_CODE)\n");

    // The code is typed once it has been mailed: a mistyped one may be typed
    // again without a new code, and spaces in it do not matter.
    const std::string stale = backend.last_code(kEmail);
    r = cli.run({"login", kEmail}, [&] {
        const std::string code = next_code(backend, stale);
        // The wrong code has to differ from the real one whatever that is: a real 000000 is
        // answered with 111 111, any other code with 000 000.
        const std::string wrong = code == "000000" ? "111 111" : "000 000";
        // Both attempts are written at once, and the second line waits in the pipe until the
        // command prompts again. A real code 123456 is sent as 123 456 to show that the space is
        // ignored.
        return wrong + "\n" + code.substr(0, 3) + " " + code.substr(3) + "\n";
    });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Signed in as ") + kEmail + ".\n");
    EXPECT_NE(r.err.find("2 tries left. Enter the code again: "), std::string::npos) << r.err;
    r = cli.run({"whoami", "--json"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(get_string(json_of(r.out), "email"), kEmail);

    r = cli.run({"devices"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has_row(r.out, {"Vantle Launcher on " + host_name() + " (Linux)", "linux-x64"})) << r.out;
    EXPECT_NE(r.out.find("this device"), std::string::npos);

    // The rejected sign-in must leave the earlier session alone, because the device listing below
    // still depends on it.
    r = cli.run({"login", kEmail, "--code", "000000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(AUTH_INVALID_CODE)"), std::string::npos) << r.err;

    // This device's session ended at the backend (here: revoked, access tokens
    // expired): the next command says so, signs out here and exits with 3.
    const JsonValue listed = json_of(cli.run({"devices", "--json"}).out);
    // Revoking takes a device id, so the one marked as current is looked up in the JSON listing.
    // The assertion after the loop stops the test if no entry is marked, before an empty id could
    // be passed to revoke.
    std::string this_device;
    if (const JsonValue* devices = find_member(listed, "devices"); devices && devices->is_array())
        for (const JsonValue& d : devices->items)
            if (get_bool(d, "current", false)) this_device = get_string(d, "id");
    ASSERT_FALSE(this_device.empty());
    ASSERT_EQ(cli.run({"devices", "revoke", this_device}).code, 0);
    // With the access tokens expired, the next command has to renew its session and so finds out
    // that the device was revoked.
    backend.expire_tokens();
    r = cli.run({"devices"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("Your session has ended"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("Run 'vantle login ") + kEmail + "' to sign in again."), std::string::npos) << r.err;
    EXPECT_EQ(cli.run({"whoami"}).code, 1) << "signed out here";
    // The code used at the previous sign-in is still the backend's newest, so it is remembered to
    // let next_code wait for the one this login asks for.
    const std::string used = backend.last_code(kEmail);
    r = cli.run({"login", kEmail}, [&] { return next_code(backend, used) + "\n"; });
    ASSERT_EQ(r.code, 0) << r.err;

    r = cli.run({"logout", "--everywhere", "--yes"});
    EXPECT_EQ(r.code, 0);
    // The count is 1 because the device of the first sign-in was revoked above, leaving only the
    // one that signed in afterwards.
    EXPECT_EQ(r.out, "Signed out everywhere (1 device(s) revoked).\n");
    EXPECT_EQ(cli.run({"whoami"}).code, 1);

    // Five codes an hour: the sixth says when the next may be asked for.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(cli.run({"login", kEmail, "--send-only"}).code, 0);
    // The codes asked for so far are one for the empty entry, one for each of the two successful
    // sign-ins and two in the loop: five. Adding a sign-in that mails a code earlier in this test
    // would make the loop fail instead of this command.
    r = cli.run({"login", kEmail, "--send-only"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("A new code can be asked for in about 60 minutes. (AUTH_RATE_LIMITED)"), std::string::npos)
        << r.err;
}

// A build machine without a Secret Service: a session from the environment
// for one process, a private session file when asked for, and a session
// handed over as a refresh token.
TEST_F(CliTest, SessionsWithoutAKeyring) {
    // Follows from run, which sets XDG_STATE_HOME to the state directory below home.
    const std::string state = home.path() + "/state/vantle";
    const std::string session_file = state + "/session";
    sign_in();
    // Handing the session over asks first, then this machine forgets it.
    CliResult r = cli.run({"auth", "token"});
    // Without --yes and without a terminal to ask on, the command refuses with 2, and the whoami
    // after it shows that the session was not given away.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(cli.run({"whoami"}).code, 0);
    r = cli.run({"auth", "token", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Anyone who holds it is signed in as you"), std::string::npos) << r.err;
    // Standard output carries the token on its first line, while the warning about it goes to
    // standard error, so a script can capture the token alone.
    std::string token = r.out.substr(0, r.out.find('\n'));
    // Guards the search for the token in the verbose log further down: an empty string is found in
    // any text, so that check would say nothing about a leak.
    ASSERT_GE(token.size(), 16u);
    EXPECT_EQ(cli.run({"whoami"}).code, 1);

    // Points at a socket that does not exist, so the keyring cannot be reached over D-Bus. The
    // entry stays set for the rest of the test, which is why the later sign-ins need --store file.
    cli.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home.path() + "/no-bus";
    r = cli.run({"devices"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("VANTLE_REFRESH_TOKEN"), std::string::npos) << r.err;

    // The environment's session serves one process: renewed in memory (the
    // verbose log shows the 401 and the renewal, never a token), written nowhere.
    cli.env["VANTLE_REFRESH_TOKEN"] = token + "\n";
    // This command must not use the token up: the next one still renews with the same token and
    // succeeds.
    r = cli.run({"whoami"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("VANTLE_REFRESH_TOKEN"), std::string::npos) << r.out;
    r = cli.run({"devices", "-v"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_row(r.out, {"Vantle Launcher on " + host_name() + " (Linux)", "linux-x64"})) << r.out;
    // The escaped bytes are the UTF-8 form of the arrow in the log line. The request is first
    // answered with 401, and the renewal that follows with 200.
    EXPECT_NE(r.err.find("GET " + backend.url() + "/auth/devices \xE2\x86\x92 401"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("POST " + backend.url() + "/auth/refresh \xE2\x86\x92 200"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("retired that token"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(token), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(session_file));
    EXPECT_EQ(cli.run({"login", kEmail, "--code", "123456"}).code, 1) << "no sign-in over the environment's session";
    // A new process starts from the same environment value, but the renewal made by the previous
    // command lived only in that process. The retired token is therefore refused, and the exit
    // code is 3 as for any ended session.
    r = cli.run({"devices"});
    EXPECT_EQ(r.code, 3) << "the backend retired the token at the first renewal: the session ended";
    EXPECT_NE(r.err.find("(SESSION_ENDED)"), std::string::npos) << r.err;
    // Has to go before the sign-in below, since a sign-in is refused while the environment
    // supplies a session.
    cli.env.erase("VANTLE_REFRESH_TOKEN");

    // A session file, asked for: private, named, used by later commands, gone at sign-out.
    ASSERT_EQ(cli.run({"login", kEmail, "--send-only", "--store", "file"}).code, 0);
    r = cli.run({"login", kEmail, "--store", "file", "--code", backend.last_code(kEmail)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(session_file), std::string::npos) << r.out;
    struct stat st{};
    ASSERT_EQ(::stat(session_file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. The file may be read and written
    // by its owner only, and its directory, checked next, may be entered by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    r = cli.run({"whoami", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get_string(json_of(r.out), "session_store"), "file");
    EXPECT_EQ(cli.run({"devices"}).code, 0);
    ::chmod(session_file.c_str(), 0644);
    // Once others may read the file, the session in it is refused and not used with a warning. The
    // mode is put back to 0600 afterwards because the following steps need this session.
    r = cli.run({"whoami"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("may be read by other users"), std::string::npos) << r.err;
    ::chmod(session_file.c_str(), 0600);

    // A refresh token on standard input takes a session over; a wrong one costs nothing.
    r = cli.run({"login", "--token-stdin"}, [] { return std::string("not-a-token\n"); });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("does not accept this token"), std::string::npos) << r.err;
    EXPECT_EQ(cli.run({"whoami"}).code, 0) << "the stored session survives a wrong token";
    // The JSON form delivers the token as a field. The file is gone afterwards, so the token
    // variable holds the only copy that the next sign-in can take over.
    r = cli.run({"auth", "token", "--yes", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    token = get_string(json_of(r.out), "refresh_token");
    EXPECT_FALSE(std::filesystem::exists(session_file)) << "handed over";
    r = cli.run({"login", kEmail, "--token-stdin", "--store", "file"}, [&] { return token + "\n"; });
    ASSERT_EQ(r.code, 0) << r.err;
    r = cli.run({"whoami"});
    // For a stored session the output is the address alone, unlike the output for a session from
    // the environment, which also names the variable.
    EXPECT_EQ(r.out, std::string(kEmail) + "\n");
    EXPECT_EQ(cli.run({"devices"}).code, 0);
    EXPECT_EQ(cli.run({"logout"}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(session_file));
}

TEST_F(CliTest, VersionsOnlineThenOffline) {
    CliResult r = cli.run({"versions", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const JsonValue doc = json_of(r.out);
    const JsonValue* versions = find_member(doc, "versions");
    ASSERT_TRUE(versions && versions->is_array());
    // The backend also offers builds for other platforms, such as the windows-x64 row checked
    // below, and those appear only with --all-platforms.
    ASSERT_EQ(versions->items.size(), 3u) << "this platform's builds only";
    for (const JsonValue& v : versions->items) {
        // Only the presence of the keys is checked, not their values, so a field must be present
        // even where it has nothing to report.
        for (const char* key : {"version", "channel", "platform", "release_date", "size_bytes", "installed", "update_available"}) {
            EXPECT_NE(find_member(v, key), nullptr) << key;
        }
    }
    r = cli.run({"versions", "--all-platforms", "--channel", "stable"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has_row(r.out, {"1.1.0", "stable", "windows-x64"})) << r.out;
    EXPECT_EQ(r.out.find("beta"), std::string::npos);

    // The successful commands above have left a manifest in the data root. From here on the
    // backend is gone, and commands using this data root depend on that copy.
    backend.stop();
    r = cli.run({"versions"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Offline: showing the cached manifest.\n");
    EXPECT_TRUE(has_row(r.out, {"1.2.0-beta", "beta", "linux-x64"})) << r.out;

    // Serves as data root and home for commands that must find no cached manifest, and later as a
    // place for scratch files.
    TempDir empty;
    Cli fresh(empty.path(), "http://127.0.0.1:9", empty.path());
    // In the check below, rfind with position 0 can match only at the very start, so comparing its
    // result with 0 means "begins with". The same form is used throughout these tests.
    r = fresh.run({"versions"});
    EXPECT_EQ(r.code, 1);
    // What went wrong with the backend, then that there is no copy to fall back on.
    EXPECT_EQ(r.err.rfind("vantle: Could not reach the backend at http://127.0.0.1:9 (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No cached manifest \xE2\x80\x94 the backend has never been reached. (NET_OFFLINE)\n"),
              std::string::npos) << r.err;

    // Bash completes the versions of the cached manifest after install, from
    // the data root given on the line.
    const std::string script = cli.run({"completion", "bash"}).out;
    test::write_file(empty / "completion.bash", script);
    // The words count from 0: the program is 0, --data-root 1, its value 2, install 3 and the
    // empty word being completed 4, hence COMP_CWORD=4. The candidates are written one per line,
    // so the checks can look for a word together with its newline.
    const std::string complete =
        "source '" + (empty / "completion.bash") + "'; COMP_WORDS=('" + VANTLE_CLI_PATH + "' --data-root '" +
        data.path() + "' install ''); COMP_CWORD=4; _vantle; printf '%s\\n' \"${COMPREPLY[@]}\" > '" +
        (empty / "words") + "'";
    // std::system already hands its text to a shell, and the command contains single quotes of its
    // own, so it is quoted once more to reach bash as a single argument.
    ASSERT_EQ(std::system(("bash -c " + shell_quoted(complete)).c_str()), 0);
    const std::string words = test::read_file(empty / "words");
    EXPECT_NE(words.find("1.2.0-beta\n"), std::string::npos) << words;
    EXPECT_NE(words.find("--telemetry\n"), std::string::npos) << words;

    // Through a proxy that wants credentials: the proxy is named, not the backend.
    test::DevBackend proxy({"--proxy-auth"});
    ASSERT_TRUE(proxy.running());
    Cli proxied(empty.path(), "http://127.0.0.1:9", empty.path());
    proxied.env["http_proxy"] = proxy.url();
    // Emptied so that a no_proxy inherited from the machine running the tests cannot exempt the
    // loopback address and bypass the proxy.
    proxied.env["no_proxy"] = "";
    r = proxied.run({"versions"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The proxy at " + proxy.url() + " (from http_proxy) asks for a user name and password"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(PROXY_AUTH_REQUIRED)"), std::string::npos) << r.err;
    // With a cached copy to show, the proxy is named all the same, not taken for being offline.
    cli.env["http_proxy"] = proxy.url();
    cli.env["no_proxy"] = "";
    r = cli.run({"versions"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.rfind("Showing the cached manifest: The proxy at " + proxy.url(), 0), 0u) << r.err;
    // Later commands run through this object would otherwise still go to the proxy. The objects
    // created below have their own env and are not affected.
    cli.env.erase("http_proxy");

    // An address that answers but is no backend (here the file host) is an
    // error naming what came back, not "offline", cached list or not.
    Cli wrong(data.path(), nginx.url(), home.path());
    r = wrong.run({"versions"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("vantle: The backend URL " + nginx.url() + " answered, but not as a Vantle backend does (HTTP 404",
                          0), 0u) << r.err;
    EXPECT_NE(r.err.find("(NOT_A_BACKEND)"), std::string::npos) << r.err;

    // A backend on another machine over plain http is named as a risk.
    Cli remote(empty.path(), "http://192.0.2.1:9", empty.path());
    r = remote.run({"list"});
    // Only the warning is checked. The address is from a range reserved for documentation, so no
    // real backend is expected there, and the outcome of the command itself is left open.
    EXPECT_EQ(r.err.rfind("Warning: The backend http://192.0.2.1:9 is reached without encryption", 0), 0u) << r.err;
}

// `vantle update` installs the newer version with the plugins the installed
// one has; the older one goes only when asked, and the question comes before
// anything is downloaded.
TEST_F(CliTest, UpdateBringsThePluginsAndRemovesTheOlderOnlyWhenAsked) {
    sign_in();
    CliResult r = cli.run({"update"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("No engine is installed to update"), std::string::npos) << r.err;
    ASSERT_EQ(cli.run({"install", "1.0.0", "--telemetry"}).code, 0);

    // The missing consent is noticed before any work is done: the command ends with 2, and no
    // directory for 1.1.0 appears.
    r = cli.run({"update", "--remove-old"});
    EXPECT_EQ(r.code, 2) << "without a terminal the removal needs --yes: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.1.0"));
    // Naming a version older than the installed one is an error and not a downgrade.
    r = cli.run({"update", "0.1.0"});
    EXPECT_EQ(r.code, 1) << r.err;

    r = cli.run({"update"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // With no version named, 1.1.0 is chosen although the manifest also has 1.2.0-beta. The
    // telemetry plugin comes along because 1.0.0 was installed with it.
    EXPECT_NE(r.out.find("Installed Vantle 1.1.0 with the plugins Vantle 1.0.0 has."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("to download (the rest from 1.0.0 on this machine)"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(data / "engines/1.1.0/plugins/telemetry"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "engines/1.0.0")) << "kept unless asked";
    EXPECT_NE(r.err.find("Vantle 1.0.0 stays installed; 'vantle uninstall 1.0.0' removes it."), std::string::npos)
        << r.err;
    r = cli.run({"update"});
    // Version 1.0.0 is still installed at this point, but it no longer counts as out of date once
    // 1.1.0 stands beside it.
    EXPECT_EQ(r.out, "Every installed engine is up to date.\n") << r.err;

    // Makes 1.0.0 the newest installed engine again, so that there is an update to do with the
    // removal allowed this time.
    ASSERT_EQ(cli.run({"uninstall", "1.1.0", "--yes"}).code, 0);
    r = cli.run({"update", "1.1.0", "--remove-old", "--yes", "--json"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const JsonValue done = json_of(r.out);
    EXPECT_EQ(get_string(done, "from"), "1.0.0");
    EXPECT_EQ(get_string(done, "removed"), "1.0.0");
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.0.0"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "engines/1.1.0/plugins/telemetry"));
}

TEST_F(CliTest, InstallInterruptResumeAndManage) {
    // Tried before signing in: the refusal must concern the session, not the version, which does
    // exist.
    CliResult r = cli.run({"install", "1.0.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Sign in before downloading"), std::string::npos) << r.err;
    sign_in();

    // Ctrl-C during the download pauses it; the next install resumes, with
    // the choices it began with, and the advice says exactly what to run.
    r = cli.run({"install", "1.0.0", "--telemetry"}, {}, [&](pid_t pid) {
        // Waits up to 200 times 50 ms, about 10 seconds, for the partial file to hold data.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::error_code ec;
            // On failure file_size sets ec and returns the largest possible value, which is also
            // greater than 0. Without the test of ec, a file that does not exist yet would count
            // as data.
            const bool any = std::filesystem::file_size(data / "downloads/vantle-1.0.0.zip.part", ec) > 0 && !ec;
            // Requires i to be at least 11, the twelfth pass, so the signal comes no sooner than
            // about 0.6 seconds after the command started, even when the first bytes arrive at
            // once.
            if (any && i > 10) break;
        }
        ::kill(pid, SIGINT);
    });
    // 130 is 128 plus 2, the number of SIGINT. The message checked next shows that the command
    // handled the signal and reported the pause before it ended.
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("vantle: Paused at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(". Run 'vantle install 1.0.0 --telemetry' again to resume. (INTERRUPTED)"), std::string::npos)
        << r.err;

    // The option --telemetry is left out on purpose: the choice has to come from what the
    // interrupted install recorded.
    r = cli.run({"install", "1.0.0"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Resuming with the telemetry plugin"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(data / "engines/1.0.0/plugins/telemetry")) << "the choice it began with";
    // Progress goes to standard error, one plain line per state and per 10 % off a terminal.
    EXPECT_NE(r.err.find("Vantle 1.0.0: 100%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("complete"), std::string::npos);
    // The colon and space make this the prefix of a progress line. The result line, which reads
    // "Installed Vantle 1.0.0.", does not contain it.
    EXPECT_EQ(r.out.find("Vantle 1.0.0: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Installed Vantle 1.0.0."), std::string::npos);
    // Before it starts, the install says what it downloads and what the disk has.
    EXPECT_NE(r.err.find("Vantle 1.0.0: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" to download; "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" free."), std::string::npos) << r.err;
    // --telemetry is the same consent the window records.
    EXPECT_EQ(get_bool(json_of(test::read_file(data / "telemetry-consent.json")), "opted_in", false), true);

    // Installing it again leaves it as it is; a reinstall keeps its plugins and their states.
    r = cli.run({"install", "1.0.0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Vantle 1.0.0 is already installed.", 0), 0u) << r.out;
    // Disabled before the reinstall so that the state is not the default one. If the reinstall
    // reset the plugin, the listing below would no longer say that it is disabled.
    EXPECT_EQ(cli.run({"plugin", "disable", "1.0.0", "telemetry"}).code, 0);
    r = cli.run({"install", "1.0.0", "--reinstall"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(data / "engines/1.0.0/plugins/telemetry"));
    r = cli.run({"plugins", "1.0.0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_row(r.out, {"telemetry", "Telemetry", "1.0.0"})) << r.out;
    EXPECT_NE(r.out.find("installed, disabled"), std::string::npos) << r.out;
    EXPECT_EQ(cli.run({"plugin", "enable", "1.0.0", "telemetry"}).code, 0);

    r = cli.run({"list", "--json"});
    ASSERT_EQ(r.code, 0);
    const JsonValue listed = json_of(r.out);
    const JsonValue* engines = find_member(listed, "engines");
    // The size check comes before items[0] is read here and again for the plugins; ASSERT leaves
    // the test instead of indexing an empty list.
    ASSERT_TRUE(engines && engines->items.size() == 1);
    EXPECT_EQ(get_int64(listed, "schema_version", 0), 1);
    EXPECT_EQ(get_string(engines->items[0], "path"), data / "engines/1.0.0") << "paths are absolute";
    const JsonValue* plugins = find_member(engines->items[0], "plugins");
    ASSERT_TRUE(plugins && plugins->items.size() == 1);
    EXPECT_EQ(get_string(plugins->items[0], "id"), "telemetry");

    r = cli.run({"versions"});
    EXPECT_TRUE(has_row(r.out, {"1.0.0", "stable", "linux-x64", "2024-03-01"})) << r.out;
    EXPECT_NE(r.out.find("installed, update available: 1.1.0"), std::string::npos) << r.out;
    // A table under a header, its columns aligned whatever the version's length.
    EXPECT_EQ(r.out.rfind("VERSION     CHANNEL  PLATFORM   RELEASED    SIZE", 0), 0u) << r.out;

    EXPECT_EQ(cli.run({"plugin", "disable", "1.0.0", "telemetry"}).code, 0);
    r = cli.run({"list"});
    EXPECT_NE(r.out.find("telemetry 1.0.0 (disabled)"), std::string::npos) << r.out;
    EXPECT_EQ(cli.run({"plugin", "remove", "1.0.0", "telemetry"}).code, 0);
    r = cli.run({"plugin", "enable", "1.0.0", "telemetry"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vantle: Plugin is not installed for this engine version. (NOT_INSTALLED)\n");
    // Puts the removed plugin back, so that the engine has a plugin list again for the damage done
    // below.
    r = cli.run({"install-plugin", "1.0.0", "telemetry"});
    EXPECT_EQ(r.code, 0) << r.err;

    // A damaged plugin list is reported, not shown as "no plugins".
    const std::string list_file = data / "engines/1.0.0/plugins.json";
    const std::string good_list = test::read_file(list_file);
    // Cutting the file in half leaves JSON that is not closed and cannot be parsed. The good text
    // is kept to be written back, since later steps use this engine.
    test::write_file(list_file, good_list.substr(0, good_list.size() / 2));
    r = cli.run({"list"});
    EXPECT_NE(r.err.find("The plugin list of Vantle 1.0.0 cannot be read"), std::string::npos) << r.err;
    test::write_file(list_file, good_list);

    // The engine writes its report to this file. The variable is set in the test process itself
    // and inherited by the command, then removed again so that the later launch does not have it.
    const std::string marker = data / "marker";
    ::setenv("VANTLE_ENGINE_MARKER", marker.c_str(), 1);
    cli.env["VANTLE_REFRESH_TOKEN"] = "a-session-the-engine-must-not-see";
    // The arguments after the bare -- belong to the engine. The report must contain --level, which
    // shows that the launcher passed it on instead of rejecting it as an unknown option.
    r = cli.run({"launch", "1.0.0", "--", "--level", "one"});
    cli.env.erase("VANTLE_REFRESH_TOKEN");
    ::unsetenv("VANTLE_ENGINE_MARKER");
    EXPECT_EQ(r.code, 0) << r.err;
    // Without --wait the command may return before the engine has written its report, so the test
    // waits up to 100 times 50 ms, about 5 seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(test::read_file(marker).find("arg --level"), std::string::npos);
    EXPECT_EQ(test::read_file(marker).find("saw the launcher's session"), std::string::npos) << "secrets stay with the launcher";

    // Attached, the engine's output passes through and its exit code is ours.
    r = cli.run({"launch", "1.0.0", "--wait", "--", "--cook", "--exit-code=7"});
    // With --wait the engine's own exit code comes through, so 7 here means that the engine ended
    // with 7, not that the launcher failed.
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_NE(r.out.find("Vantle Engine 1.0.0 --cook --exit-code=7"), std::string::npos) << r.out;

    EXPECT_EQ(cli.run({"uninstall", "1.0.0", "--yes"}).out, "Uninstalled Vantle 1.0.0.\n");
    r = cli.run({"launch", "1.0.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vantle: Vantle 1.0.0 is not installed. (NOT_INSTALLED)\n");
    r = cli.run({"uninstall", "1.0.0", "--yes"});
    EXPECT_EQ(r.err, "vantle: Vantle 1.0.0 is not installed. (NOT_INSTALLED)\n");
}

// The file host going away mid-download fails the install, and says that what
// came is kept for the same command to resume.
TEST_F(CliTest, AHostThatDiesMidDownloadLeavesAResumableDownload) {
    sign_in();
    const CliResult r = cli.run({"install", "1.0.0"}, {}, [&](pid_t) {
        std::error_code ec;
        // Waits up to about 10 seconds for the first bytes before the host is stopped. Stopping it
        // earlier would leave nothing to keep, and the check for the resume advice would fail.
        for (int i = 0; i < 200 && !(std::filesystem::file_size(data / "downloads/vantle-1.0.0.zip.part", ec) > 0 && !ec);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nginx.stop();
    });
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("The connection to the file host failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" is kept; 'vantle install 1.0.0' resumes it once the host answers again."), std::string::npos)
        << r.err;
    // The record is what a later install resumes from, so it has to survive the failure, while no
    // engine directory may appear for the incomplete build.
    EXPECT_TRUE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip.resume.json"));
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.0.0"));
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    // The expected codes follow one rule: 2 when the command line itself is wrong, 1 when it is
    // well formed but the command fails. So an unknown option gives 2, and installing 9.9.9 gives
    // 1. No one is signed in here, which means that 9.9.9 must be refused as an unknown version
    // before a session is asked for.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err_part;
    } cases[] = {
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"instal", "1.0.0"}, 2, "unknown command 'instal'; did you mean 'install'?"},
        {{"install", "1.0.0", "--telemetyr"}, 2, "unknown option '--telemetyr'; did you mean '--telemetry'?"},
        {{"--frob"}, 2, "unknown option '--frob'"},
        {{"help", "nosuch"}, 2, "unknown command 'nosuch'"},
        {{"completion", "tcsh"}, 2, "usage: vantle completion bash|zsh|fish"},
        {{"--color=pink", "list"}, 2, "--color takes auto, always or never"},
        {{"versions", "--channel", "nosuch"}, 1, "No versions in channel 'nosuch'"},
        {{"install"}, 2, "install needs one VERSION"},
        {{"install", "1.0.0", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"versions", "--channel"}, 2, "--channel needs a value"},
        {{"login", "a@b.c", "--send-only", "--code", "1"}, 2, "cannot be used together"},
        {{"plugin", "toggle", "1", "x"}, 2, "usage: vantle plugin"},
        {{"install", "9.9.9"}, 1, "(VERSION_NOT_FOUND)"},
        {{"login", "not-an-address"}, 1, "That does not look like an email address. Check it and try again. (INVALID_EMAIL)"},
        {{"launch", "2.0", "--", "x"}, 1, "(NOT_INSTALLED)"},
        {{"-q", "-v", "list"}, 2, "cannot be used together"},
        {{"--files-mirror", "gopher://127.0.0.1:6379/", "list"}, 2,
         "--files-mirror takes an http:// or https:// address with a host: only http:// and https:// addresses are used; "
         "this one is gopher://"},
        {{"login", "--token-stdin", "--code", "1"}, 2, "signs in without a code"},
        {{"login", "a@b.c", "--store", "disk"}, 2, "--store takes keyring or file"},
        {{"auth"}, 2, "usage: vantle auth token"},
    };
    // Every case runs with the same Cli, so a new entry in the table should leave nothing behind
    // that changes the entries after it.
    for (const auto& c : cases) {
        const CliResult r = cli.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
    CliResult r = cli.run({"--version"});
    EXPECT_EQ(r.out, "vantle 0.1.0\n");
    // With --json even a usage error is one document.
    r = cli.run({"--json", "install"});
    EXPECT_EQ(r.code, 2);
    const JsonValue usage = json_of(r.out);
    EXPECT_EQ(get_int64(usage, "schema_version", 0), 1);
    // The default is true, so a document without the ok field fails this check too.
    EXPECT_FALSE(get_bool(usage, "ok", true));
    const JsonValue* usage_error = find_member(usage, "error");
    ASSERT_TRUE(usage_error);
    EXPECT_EQ(get_string(*usage_error, "code"), "USAGE");
    EXPECT_EQ(get_string(*usage_error, "message"), "install needs one VERSION");
    r = cli.run({"install", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("usage: vantle install VERSION [--telemetry]", 0), 0u);
    EXPECT_EQ(cli.run({"help", "install"}).out, r.out);

    // The README shows exactly what --help prints.
    r = cli.run({"--help"});
    const std::string readme = test::read_file(VANTLE_README_PATH);
    // The marker includes the opening code fence and its newline, so the compared text starts at
    // the first character of the help.
    const std::string begin = "<!-- vantle --help -->\n```\n";
    const auto start = readme.find(begin);
    ASSERT_NE(start, std::string::npos);
    const auto stop = readme.find("```", start + begin.size());
    // Takes the text between the marker and the closing fence. The comparison is exact, down to
    // the last newline, so any change to the help text has to be made in the README as well.
    EXPECT_EQ(readme.substr(start + begin.size(), stop - start - begin.size()), r.out);
}

namespace {

// The studio recipe: nginx as a caching reverse proxy in front of the file
// host, ranges cached slice by slice, one upstream fetch per slice however
// many workstations ask at once.
std::string mirror_location(const std::string& upstream) {
    // Each request is cut into pieces of 1 MiB that are fetched and cached separately, so bytes
    // 1500000 to 1600000 are served from the piece 1048576 to 2097151. The range has to be part of
    // the cache key, or different pieces of a file would share one entry. Upstream answers to such
    // ranges have status 206, which is why it is listed as cacheable.
    return "    location / {\n"
           "      slice 1m;\n"
           "      proxy_cache vantle_builds;\n"
           "      proxy_cache_key $uri$slice_range;\n"
           "      proxy_set_header Range $slice_range;\n"
           "      proxy_cache_valid 200 206 60d;\n"
           "      proxy_cache_lock on;\n"
           "      proxy_http_version 1.1;\n"
           "      proxy_pass " + upstream + ";\n"
           "    }\n";
}
// Kept apart from the location block because nginx accepts proxy_cache_path only at the http
// level. The zone name must match the one that proxy_cache names in mirror_location.
const char* kMirrorCache =
    "  proxy_cache_path {prefix}/cache levels=1:2 keys_zone=vantle_builds:10m max_size=10g inactive=60d "
    "use_temp_path=off;\n";

// The search goes on one character after each match, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// As in CliTest, the order of the members decides that the file host has an address before the
// backend needs it. The host has no rate limit here, and SetUp signs in, so tests can install
// straight away.
class MirrorTest : public ::testing::Test {
protected:
    MirrorTest()
        : origin(backend_data / "files"),
          backend({"--data", backend_data.path(), "--files-url", origin.url()}),
          cli(data.path(), backend.url(), home.path()) {}

    void SetUp() override {
        ASSERT_TRUE(origin.running());
        ASSERT_TRUE(backend.running());
        ASSERT_EQ(cli.run({"login", kEmail, "--send-only"}).code, 0);
        ASSERT_EQ(cli.run({"login", kEmail, "--code", backend.last_code(kEmail)}).code, 0);
    }

    TempDir home, backend_data, data;
    Nginx origin;
    DevBackend backend;
    Cli cli;
};

}  // namespace

TEST_F(MirrorTest, SecondInstallIsServedFromTheStudioCache) {
    // The location block proxies every path, so the served directory is never read and need not
    // hold anything.
    Nginx mirror(backend_data / "unused", mirror_location(origin.url()), kMirrorCache);
    ASSERT_TRUE(mirror.running());
    // Archives are not kept, so the second install downloads again.
    std::filesystem::create_directories(home / "VantleLauncher");
    // The file lies below home because run points XDG_DATA_HOME there, and the launcher keeps its
    // configuration in VantleLauncher.
    test::write_file(home / "VantleLauncher/config.json", "{\"keep_archives\": false}\n");

    CliResult r = cli.run({"--files-mirror", mirror.url(), "install", "1.0.0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip")) << "keep_archives false";
    // Unpacked from its verified chunk files, which went with the install: nothing but locks is left.
    for (const auto& left : std::filesystem::directory_iterator(data / "downloads"))
        EXPECT_EQ(left.path().extension(), ".lock") << left.path();
    // The file host's log shows only what the mirror had to fetch. This count is the baseline: the
    // second install must leave it exactly the same, since even one piece fetched again would
    // raise it.
    const std::size_t first = count_of(origin.access_log(), "/vantle-1.0.0");
    EXPECT_GT(first, 0u) << "the mirror fetched the build from the file host";
    EXPECT_GT(count_of(mirror.access_log(), "/vantle-1.0.0"), 0u);

    EXPECT_EQ(cli.run({"uninstall", "1.0.0", "--yes"}).code, 0);
    r = cli.run({"--files-mirror", mirror.url(), "install", "1.0.0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(origin.access_log(), "/vantle-1.0.0"), first) << "the second install came from the cache";
    EXPECT_TRUE(std::filesystem::exists(data / "engines/1.0.0"));
}

// An update takes what did not change from the version installed before
// (its kept archive), directly and through the studio mirror, and fetches the rest.
TEST_F(MirrorTest, AnUpdateDownloadsOnlyWhatChanged) {
    Nginx mirror(backend_data / "unused", mirror_location(origin.url()), kMirrorCache);
    ASSERT_TRUE(mirror.running());
    ASSERT_EQ(cli.run({"install", "1.0.0"}).code, 0);
    // The full size of the newer archive is the yardstick for the byte counts below.
    const std::int64_t size = file_size(backend_data / "files/vantle-1.1.0-linux-x64.zip");
    // Two rounds: the empty string stands for a direct download, the second value for the mirror.
    for (const std::string& via : {std::string(), mirror.url()}) {
        SCOPED_TRACE(via.empty() ? "from the file host" : "through the mirror");
        std::vector<std::string> args = {"install", "1.1.0"};
        if (!via.empty()) args.insert(args.begin(), {"--files-mirror", via});
        CliResult r = cli.run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("to download (the rest from 1.0.0 on this machine)"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(data / "engines/1.1.0/bin/VantleEngine"));
        // Removing the archive too makes the second round start like the first; a kept 1.1.0
        // archive could serve it without any download. Version 1.0.0 stays, since it is the source
        // of the reused data.
        ASSERT_EQ(cli.run({"uninstall", "1.1.0", "--archive", "--yes"}).code, 0);
    }
    // Adds up the bytes the file host sent for the 1.1.0 archive, taken from its log lines with
    // status 200 or 206. The mirror's fetches appear there as well, so both rounds are counted.
    std::int64_t fetched = 0;
    const std::string log = origin.access_log();
    const std::regex line("GET /vantle-1\\.1\\.0-linux-x64\\.zip \\[[^\\]]*\\] 20[06] (\\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        fetched += std::stoll((*it)[1].str());
    // Twice the changed part, not twice the archive (the mirror fetches whole slices of 1 MiB).
    EXPECT_LT(fetched, size + size / 2) << log;

    // The machine-readable result says what was reused.
    CliResult r = cli.run({"install", "1.1.0", "--json"});
    // Runs once the sum has been taken, so this third download does not count towards the limit
    // above.
    ASSERT_EQ(r.code, 0) << r.err;
    const JsonValue done = json_of(r.out);
    const JsonValue* jobs = find_member(done, "jobs");
    ASSERT_TRUE(jobs && !jobs->items.empty()) << r.out;
    EXPECT_EQ(get_string(jobs->items.front(), "reused_from"), "1.0.0");
    // More than half of the archive has to come from the older version, so a token amount of reuse
    // would not pass.
    EXPECT_GT(get_int64(jobs->items.front(), "reused_bytes", 0), size / 2);
}

TEST_F(MirrorTest, BrokenMirrorsFallBackToTheFileHost) {
    // One mirror that is not there, one that serves other bytes under the same names.
    TempDir wrong;
    // The copies keep the name and size of every real file and differ only in content, so a check
    // of the size alone would not notice them.
    for (const auto& entry : std::filesystem::directory_iterator(backend_data / "files"))
        test::write_file(wrong / entry.path().filename().string(),
                         std::string(static_cast<std::size_t>(entry.file_size()), 'x'));
    Nginx tampered(wrong.path());
    ASSERT_TRUE(tampered.running());
    // A port that was just found free, so that a connection to it is expected to be refused.
    const std::string closed = "127.0.0.1:" + std::to_string(test::free_port());
    // The field shown is the address as messages may print it: for the first mirror it leaves out
    // the user name and password that the option carries.
    const struct {
        std::string mirror, shown;
    } mirrors[] = {{"http://studio:S3cret@" + closed, "http://" + closed}, {tampered.url(), tampered.url()}};
    for (const auto& [mirror, shown] : mirrors) {
        CliResult r = cli.run({"--files-mirror", mirror, "install", "1.0.0"});
        // A failing mirror costs a notice but not the install, which has to succeed with the real
        // files from the file host.
        ASSERT_EQ(r.code, 0) << mirror << ": " << r.err;
        EXPECT_NE(r.err.find("The mirror " + shown + " failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("S3cret"), std::string::npos) << "a mirror's password is never shown: " << r.err;
        EXPECT_TRUE(std::filesystem::exists(data / "engines/1.0.0/bin"));
        // The archive goes as well, so the next mirror is really asked for the build and the
        // install cannot use a kept copy.
        EXPECT_EQ(cli.run({"uninstall", "1.0.0", "--archive", "-y"}).code, 0);
    }
}

TEST_F(MirrorTest, CacheListsAndCleansArchivesButKeepsUnfinishedDownloads) {
    ASSERT_EQ(cli.run({"install", "1.0.0"}).code, 0);
    {
        // Another process changing the data root, and the user declined to wait.
        FileLock writer;
        // The test process plays the other process by holding the data root's lock. It is confined
        // to this block because the commands after it need the lock themselves.
        ASSERT_EQ(writer.try_lock(data / ".lock"), FileLock::Result::Taken);
        const CliResult busy = cli.run({"--no-wait", "uninstall", "1.0.0", "--yes"});
        EXPECT_EQ(busy.code, 1);
        EXPECT_NE(busy.err.find("Another Vantle process is changing this data root"), std::string::npos) << busy.err;
        EXPECT_NE(busy.err.find("(DATA_ROOT_BUSY)"), std::string::npos) << busy.err;
    }
    // An invented leftover of exactly 1000 bytes, for a version that no test installs, so the
    // sizes reported below are known in advance.
    test::write_file(data / "downloads/vantle-9.9.9.zip.part.0", std::string(1000, 'p'));
    CliResult r = cli.run({"cache"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_row(r.out, {"vantle-1.0.0.zip"})) << r.out;
    EXPECT_TRUE(has_row(r.out, {"vantle-9.9.9.zip.part.0", "1000 B", "unfinished download"})) << r.out;

    // Uninstalling without --archive leaves the archive behind, which gives the clean command
    // below exactly one to remove.
    r = cli.run({"uninstall", "1.0.0", "--yes"});
    EXPECT_NE(r.err.find("is kept for a reinstall"), std::string::npos) << r.err;
    r = cli.run({"cache", "clean"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Removed 1 downloaded archive (", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("Kept 1000 B of unfinished downloads"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip"));
    EXPECT_TRUE(std::filesystem::exists(data / "downloads/vantle-9.9.9.zip.part.0"));

    // --partial removes unfinished downloads too, but never one another process is downloading.
    test::write_file(data / "downloads/vantle-9.9.8.zip.part.0", std::string(500, 'q'));
    test::write_file(data / "downloads/vantle-9.9.8.zip.resume.json", "{\"chunks_done\": [true]}");
    FileLock downloading;
    // Marks the 9.9.8 download as in progress. The lock belongs to that single download, so it
    // does not stop the command from cleaning up the others.
    ASSERT_EQ(downloading.try_lock(data / "downloads/vantle-9.9.8.zip.lock"), FileLock::Result::Taken);
    r = cli.run({"cache", "clean", "--partial"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The total is 1000 B and not 1500 B: the 500 bytes of 9.9.8 are locked and therefore neither
    // removed nor counted.
    EXPECT_NE(r.out.find("Removed 1000 B of unfinished downloads."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Left 1 unfinished download another Vantle process is downloading now."), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data / "downloads/vantle-9.9.9.zip.part.0"));
    EXPECT_TRUE(std::filesystem::exists(data / "downloads/vantle-9.9.8.zip.part.0"));
    // With the lock gone the same command removes the 9.9.8 leftovers, including the resume
    // record, which would be of no use without its data.
    downloading.release();
    EXPECT_EQ(cli.run({"cache", "clean", "--partial"}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(data / "downloads/vantle-9.9.8.zip.resume.json"));
}

namespace {

// Runs vantle on a pseudo-terminal: waits for `prompt` in its output, types
// `reply`, and returns everything it wrote and its exit code.
CliResult run_on_terminal(const std::vector<std::string>& args, const std::string& prompt, const std::string& reply,
                          const std::string& home, unsigned short columns = 80) {
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // forkpty gives the child the terminal as its standard input, output and error, with the
    // window size set from the start. The command therefore behaves as it would for a person, and
    // both output streams arrive mixed on master.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        // Unlike Cli::run, this adds only the program path, so callers have to pass --data-root
        // and --backend-url themselves.
        std::vector<std::string> all = {VANTLE_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CliResult r;
    bool replied = false;
    // Up to 300 passes that each wait at most 100 ms, so a silent command is listened to for about
    // 30 seconds.
    for (int i = 0; i < 300; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            // When the command has ended and its output is drained, reading the master side fails
            // on Linux instead of reporting end of file, so both results finish the loop.
            if (n <= 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        // Searches everything received so far and not just the latest piece, because a prompt may
        // be split across two reads. Once the reply is written in full it is not sent again.
        if (!replied && r.out.find(prompt) != std::string::npos) {
            replied = ::write(master, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

TEST_F(MirrorTest, UninstallAsksOnATerminalAndNeedsYesWithoutOne) {
    ASSERT_EQ(cli.run({"install", "1.0.0"}).code, 0);
    // Used for both terminal runs, so the only difference between declining and accepting is the
    // key that is typed.
    const std::vector<std::string> args = {"--data-root", data.path(), "--backend-url", backend.url(), "uninstall", "1.0.0"};
    // The reply ends in a carriage return, which is what the Enter key sends; the terminal turns
    // it into a newline for the command.
    CliResult r = run_on_terminal(args, "[y/N] ", "n\r", home.path());
    // Declining is a valid answer and not an error, so the exit code is 0 and the engine stays.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Uninstall Vantle 1.0.0 and its plugins? [y/N] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Nothing was changed."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(data / "engines/1.0.0"));

    // The same command with a closed pipe as standard input cannot ask, so it refuses with 2 and
    // does not take silence for consent.
    r = cli.run({"uninstall", "1.0.0"});  // no terminal here
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("pass --yes to run it without a terminal"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(data / "engines/1.0.0"));

    r = run_on_terminal(args, "[y/N] ", "y\r", home.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Uninstalled Vantle 1.0.0."), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.0.0"));
}

// On a narrow terminal the progress line is redrawn in place and never wraps.
TEST_F(MirrorTest, ProgressFitsANarrowTerminal) {
    const std::vector<std::string> args = {"--data-root", data.path(), "--backend-url", backend.url(), "install", "1.1.0"};
    // The prompt is text that does not occur in the output, so nothing is typed and the function
    // simply records 60 columns of progress until the command ends.
    const CliResult r = run_on_terminal(args, "\x01never", "", home.path(), 60);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Installed Vantle 1.1.0."), std::string::npos) << r.out;
    std::size_t drawn = 0;
    std::string piece;
    auto check = [&] {
        std::size_t characters = 0;
        // Counts characters and not bytes by skipping UTF-8 continuation bytes, which have the
        // form 10xxxxxx. The three bytes E2 80 A6 of an ellipsis count once, since only the first
        // is not a continuation byte.
        for (const char c : piece) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // The limit is one less than the 60 columns, so the last column stays free and the cursor
        // is not pushed to the next line. This applies to every line of output, not just to the
        // progress.
        EXPECT_LE(characters, 59u) << piece;
        drawn += piece.find("Vantle 1.1.0: ") != std::string::npos;
        piece.clear();
    };
    const std::string erase = "\x1b[K";
    std::string text = r.out;
    // The sequence that erases to the end of the line takes up no columns, so it is removed before
    // the characters are counted.
    for (std::size_t at; (at = text.find(erase)) != std::string::npos;) text.erase(at, erase.size());
    for (const char c : text) {
        // A carriage return starts a redraw in place and a newline starts a new line; either one
        // completes a piece to be measured.
        if (c == '\r' || c == '\n') check(); else piece += c;
    }
    // The output may end without a line break, so whatever is left over is measured too.
    check();
    // Without this the test would also pass if no progress had been drawn at all.
    EXPECT_GT(drawn, 0u);
}

TEST_F(MirrorTest, ConfigurationByKey) {
    const std::string file = home / "VantleLauncher/config.json";
    EXPECT_EQ(cli.run({"config", "path"}).out, file + "\n");
    CliResult r = cli.run({"config", "set", "chunk_count", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(cli.run({"config", "get", "chunk_count"}).out, "4\n");
    r = cli.run({"config", "list"});
    EXPECT_NE(r.out.find("chunk_count = 4    #"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keep_archives = true  (default)"), std::string::npos) << r.out;

    // Two kinds of refusal: a key that does not exist is a usage error with code 2, while a bad
    // value for a known key, or reading a key that is not set, gives 1.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err_part;
    } refused[] = {
        {{"config", "set", "chunk_count", "99"}, 1, "chunk_count takes a whole number from 1 to 16"},
        {{"config", "set", "keep_archives", "maybe"}, 1, "keep_archives takes true or false"},
        {{"config", "set", "files_mirror", "ftp://x"}, 1, "files_mirror takes an http:// or https:// address"},
        {{"config", "set", "files_mirror", "http://[::1"}, 1, "files_mirror takes an http:// or https:// address"},
        {{"config", "set", "files_mirror", "http://"}, 1, "files_mirror takes an http:// or https:// address"},
        {{"config", "set", "chunk_cout", "4"}, 2, "unknown configuration key 'chunk_cout'; did you mean 'chunk_count'?"},
        {{"config", "get", "files_mirror"}, 1, "files_mirror is not set"},
    };
    for (const auto& c : refused) {
        r = cli.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[2];
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
    EXPECT_EQ(cli.run({"config", "unset", "chunk_count"}).code, 0);
    // After unset, get fails instead of printing the default; list is the command that shows
    // defaults.
    EXPECT_EQ(cli.run({"config", "get", "chunk_count"}).code, 1);

    // A file that does not parse is reported, kept, and never overwritten.
    test::write_file(file, "{\"chunk_count\": 4,");
    r = cli.run({"versions"});
    EXPECT_NE(r.err.find("Warning: " + file + " cannot be read ("), std::string::npos) << r.err;
    r = cli.run({"config", "set", "chunk_count", "2"});
    EXPECT_EQ(r.code, 1);
    // Compared character by character: the broken file still holds what the user wrote, and a
    // refused set must not replace it.
    EXPECT_EQ(test::read_file(file), "{\"chunk_count\": 4,");

    // A value of the wrong kind is named, once, and its default used.
    test::write_file(file, "{\"chunk_count\": \"six\", \"data_root\": \"relative/games\"}");
    // Both problems appear in a single warning, joined by a semicolon, and each key falls back by
    // itself.
    r = cli.run({"list"});
    EXPECT_NE(r.err.find("chunk_count is not a number, so its default is used; data_root is not a full path"),
              std::string::npos) << r.err;

    // What list shows is what applies, and where the file says otherwise.
    test::write_file(file, "{\"chunk_count\": 40}");
    r = cli.run({"config", "list"});
    // A number outside the range is limited and not replaced by the default: 40 becomes 16, the
    // upper end of 1 to 16, and the note gives the value in the file.
    EXPECT_NE(r.out.find("chunk_count = 16  (config.json says 40)"), std::string::npos) << r.out;
    // Every key is in the help, with its default.
    r = cli.run({"help", "config"});
    for (const char* key : {"base_url", "chunk_count", "max_bandwidth_kbps", "max_retries", "keep_archives",
                            "files_mirror", "data_root"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    EXPECT_NE(r.out.find("(default: 6)"), std::string::npos) << r.out;
}

// Engines follow the data root on request: config says which stay behind,
// move-engines brings them (with their plugins), list notes a move cut short.
TEST_F(MirrorTest, MoveEnginesFromAnEarlierDataRoot) {
    ASSERT_EQ(cli.run({"install", "1.0.0", "--telemetry"}).code, 0);
    TempDir other;
    // This directory does not exist yet; the new data root has to be created when something is
    // first written to it.
    const std::string there = other / "root";
    // Records the present data root in the configuration, so that the next change has an earlier
    // root whose engine it can report as staying behind.
    ASSERT_EQ(cli.run({"config", "set", "data_root", data.path()}).code, 0);
    test::write_file(data / "telemetry-consent.json", "{\"opted_in\": true}\n");
    CliResult r = cli.run({"config", "set", "data_root", there});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("The engine installed in " + data.path() + " stays there; 'vantle move-engines " +
                         data.path() + "' moves it to " + there + "."),
              std::string::npos)
        << r.err;
    // The answer is copied when the data root changes, before any engine is moved.
    EXPECT_NE(test::read_file(there + "/telemetry-consent.json").find("\"opted_in\": true"), std::string::npos)
        << "the telemetry answer follows the user";

    // A data root never lies inside another root's engines, nor inside an engine.
    const std::string in_engine = data / "engines/1.0.0/sub";
    r = cli.run({"config", "set", "data_root", in_engine});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("lies inside the installed engine " + data / "engines/1.0.0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(INVALID_DATA_ROOT)"), std::string::npos) << r.err;
    // The same rule applies to a root given on the command line, so the check cannot be avoided by
    // leaving the configuration alone. Even a command that only lists is refused, and the
    // directory must not be created on the way.
    r = Cli(in_engine, backend.url(), home.path()).run({"list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(INVALID_DATA_ROOT)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(in_engine)) << "nothing was made there";

    // Shares home and backend with cli and differs only in its data root, so it stands for the
    // launcher after the change of root.
    Cli moved_cli(there, backend.url(), home.path());
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err_part;
    } refused[] = {
        {{"move-engines"}, 2, "move-engines needs the folder the engines are in"},
        {{"move-engines", there}, 2, there + " is the data root in use already"},
        {{"move-engines", other / "missing"}, 1, other / "missing" + " is not a folder. (FOLDER_UNAVAILABLE)"},
    };
    for (const auto& c : refused) {
        r = moved_cli.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.err_part;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }

    // What downloads/ keeps comes too: the archive kept for a reinstall, and
    // an unfinished download with its resume record.
    ASSERT_TRUE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip"));
    // Invented leftovers of a download in two files. Both have to move, because the partial data
    // can be resumed only together with its record.
    test::write_file(data / "downloads/vantle-1.1.0.zip.part.0", "partial");
    test::write_file(data / "downloads/vantle-1.1.0.zip.resume.json", "{}");
    r = moved_cli.run({"--json", "move-engines", data.path()});
    ASSERT_EQ(r.code, 0) << r.err;
    const JsonValue doc = json_of(r.out);
    EXPECT_GT(get_int64(doc, "archive_bytes", 0), 0);
    // Each file must exist in the new place and be gone from the old one, so a copy that leaves
    // the original behind fails here.
    for (const char* name : {"vantle-1.0.0.zip", "vantle-1.1.0.zip.part.0", "vantle-1.1.0.zip.resume.json"}) {
        EXPECT_TRUE(std::filesystem::exists(there + "/downloads/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(data / ("downloads/" + std::string(name)))) << name;
    }
    EXPECT_TRUE(has_row(moved_cli.run({"cache"}).out, {"vantle-1.0.0.zip"})) << "listed where it now is";
    ASSERT_NE(find_member(doc, "moved"), nullptr);
    ASSERT_EQ(find_member(doc, "moved")->items.size(), 1u);
    EXPECT_EQ(find_member(doc, "moved")->items[0].text, "1.0.0");
    EXPECT_TRUE(std::filesystem::exists(there + "/engines/1.0.0/plugins.json")) << "plugins come along";
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.0.0"));
    // The record of a move in progress has to disappear once the move is complete, or list would
    // go on reporting engines on their way.
    EXPECT_FALSE(std::filesystem::exists(there + "/moving-engines.json"));
    EXPECT_TRUE(has_row(moved_cli.run({"list"}).out, {"1.0.0", "stable"}));
    EXPECT_NE(cli.run({"list"}).out.find("No engines installed."), std::string::npos);
    // Repeating a finished move is harmless: there is nothing left to move, and the exit code is
    // still 0.
    r = moved_cli.run({"move-engines", data.path()});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("No engines are installed in " + data.path() + "."), std::string::npos) << r.out;

    // A move the window left unfinished is noted where it goes on.
    test::write_file(there + "/moving-engines.json", "{\"from\": \"" + data.path() + "\"}\n");
    r = moved_cli.run({"list"});
    EXPECT_NE(r.err.find("Engines are still on their way here from " + data.path() + "; run 'vantle move-engines " +
                         data.path() + "' to finish moving them."),
              std::string::npos)
        << r.err;
    // The source named by the record holds no engines any more, so finishing the move comes down
    // to removing the record.
    EXPECT_EQ(moved_cli.run({"move-engines", data.path()}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(there + "/moving-engines.json")) << "nothing left to move: the record goes";

    // An unfinished move from elsewhere comes first: its record is not replaced.
    ASSERT_EQ(cli.run({"install", "1.0.0"}).code, 0);
    TempDir third;
    test::write_file(there + "/moving-engines.json", "{\"from\": \"" + data.path() + "\"}\n");
    // The folder given differs from the one in the record. Accepting it would overwrite the record
    // and lose track of the engine still waiting in the first folder, which is why an engine was
    // installed there again.
    r = moved_cli.run({"move-engines", third.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Engines are still on their way here from " + data.path() + "; run 'vantle move-engines " +
                         data.path() + "' first."),
              std::string::npos)
        << r.err;
    EXPECT_NE(test::read_file(there + "/moving-engines.json").find(data.path()), std::string::npos);
}

// The completion script completes what vantle knows, in a real bash.
TEST(Completion, BashCompletesCommandsAndTheirOptions) {
    TempDir dir;
    const std::string script = dir / "vantle.bash";
    ASSERT_EQ(std::system((std::string(VANTLE_CLI_PATH) + " completion bash > '" + script + "'").c_str()), 0);
    // The field current is the index of the word being completed, counted from 0. In "vantle
    // --data-root /d uninstall 1.0 --ar" that is 5, and the script has to skip the leading option
    // and its value to find the command uninstall.
    const struct {
        std::string words;
        int current;
        std::string expected;
    } cases[] = {
        {"vantle inst", 1, "install install-plugin"},
        {"vantle install 1.0.0 --tel", 3, "--telemetry"},
        {"vantle --data-root /d uninstall 1.0 --ar", 5, "--archive"},
        {"vantle cach", 1, "cache"},
        {"vantle config set chunk", 3, "chunk_count"},
        {"vantle completion z", 2, "zsh"},
        {"vantle uninstall 1.0 -", 3, "--archive --yes -y --data-root --backend-url --files-mirror --json --no-wait "
                                      "--quiet --verbose --color= --help --version"},
    };
    for (const auto& c : cases) {
        const std::string out = dir / "out";
        // The words are left unquoted inside the parentheses, so bash splits them at spaces into
        // the array. Printing with [*] joins the candidates on one line, which makes their order
        // part of the expected text.
        const std::string command = "bash -c 'source \"" + script + "\"; COMP_WORDS=(" + c.words +
                                    "); COMP_CWORD=" + std::to_string(c.current) +
                                    "; _vantle; echo \"${COMPREPLY[*]}\"' > '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(test::read_file(out), c.expected + "\n") << c.words;
    }
}

// -q keeps the result and drops progress and notes; colour only where asked
// or on a terminal, never into a file by default.
TEST_F(MirrorTest, QuietAndColour) {
    CliResult r = cli.run({"-q", "install", "1.1.0"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Standard error has to be completely empty, so any new note or progress line that ignores -q
    // fails here.
    EXPECT_EQ(r.err, "") << "no progress, no notes";
    EXPECT_EQ(r.out, "Installed Vantle 1.1.0.\n");

    r = cli.run({"versions"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a file gets no escape sequences";
    r = cli.run({"--color=always", "versions"});
    EXPECT_EQ(r.out.rfind("\x1b[1mVERSION", 0), 0u) << r.out;
    const std::vector<std::string> on_terminal = {"--data-root", data.path(), "--backend-url", backend.url(),
                                                  "--color=never", "versions"};
    // The check for VERSION comes before the check for missing colour, since empty output would
    // also contain no escape sequence.
    r = run_on_terminal(on_terminal, "\x01never", "", home.path());
    EXPECT_NE(r.out.find("VERSION"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x1b[1m"), std::string::npos) << r.out;
    // The same command without a colour option: the terminal alone is the reason for the bold
    // header, which the run into a file above did not have.
    r = run_on_terminal({"--data-root", data.path(), "--backend-url", backend.url(), "versions"}, "\x01never", "",
                        home.path());
    EXPECT_NE(r.out.find("\x1b[1mVERSION"), std::string::npos) << "auto on a terminal: " << r.out;
}
