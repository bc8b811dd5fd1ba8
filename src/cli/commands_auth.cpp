/*
 * Handles signing in and out, handing a session over, showing the account and managing its
 * devices. Each handler has the core or its backend client do the work and reports through Output,
 * where an outcome can go into the JSON document as well as into printed lines. Jobs go through
 * run_job, and r.ok is tested before a result is read. Refresh tokens are taken over and given
 * away on the client directly, so those paths first make sure that there is one.
 */
#include "cli/handlers.h"

#include <cstdio>
#include <iostream>
#include "app/app_core.h"
#include "app/formatting.h"
#include "app/sign_in.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "cli/terminal.h"

namespace vantle::cli {

namespace {

// The common end of both code paths in cmd_login, so a typed code and one given with --code report
// alike. The token path reports for itself, as it may have no email to name.
int signed_in(AppCore& app, const std::string& email, Output& out) {
    out.doc().set("signed_in", JsonValue::from_bool(true));
    out.doc().set("email", JsonValue::from_string(email));
    out.line("Signed in as " + email + "." + kept_where(app));
    return out.success();
}

// The code as typed, however spaced; a mistyped one may be typed again (three
// tries in all) without asking for a new code.
int verify_typed_code(AppCore& app, const std::string& email, Output& out) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::string typed;
        // End of input counts as an empty line, and an empty code gives up at once, without a
        // request or another try.
        if (!std::getline(std::cin, typed)) typed.clear();
        const std::string code = code_digits(typed);
        if (code.empty()) return out.failure(make_error(ErrorCode::AUTH_INVALID_CODE, "No code was entered."));
        const JobResult r = run_job(app, jobs::VerifyCode{email, code});
        if (r.ok) return signed_in(app, email, out);
        // Only a wrong code can be typed again; another error ends the command. After the first
        // wrong code left is 3 - 1 = 2 ("2 tries"), after the second it is 1 ("1 try"), and the
        // third returns the error.
        if (r.error.code != ErrorCode::AUTH_INVALID_CODE || attempt == kTries) return out.failure(r.error);
        const int left = kTries - attempt;
        std::fprintf(stderr, "%s %d %s left. Enter the code again: ", terminal_safe(r.error.message).c_str(), left,
                     left == 1 ? "try" : "tries");
        std::fflush(stderr);
    }
}

}  // namespace

int cmd_login(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    const bool token_stdin = args.has("--token-stdin");
    // The table lets login through without a word because --token-stdin can do without an EMAIL;
    // the other forms need one, which is checked here.
    if (w.size() > 1 || (w.empty() && !token_stdin)) return usage_failure("login needs one EMAIL");
    if (app.session_origin() == SessionOrigin::Environment)
        return out.failure(make_error(ErrorCode::INVALID_SETTING, std::string(kRefreshTokenVariable) +
                                                              " is set, so vantle uses that session and keeps no "
                                                              "other; unset it to sign in."));
    const std::string email = w.empty() ? std::string() : w[0];
    if (!email.empty()) {
        if (ErrorInfo invalid; !check_email(email, invalid)) return out.failure(invalid);
    }
    if (token_stdin) {
        const auto client = app.backend_client();
        // Tested before the prompt, so nobody is asked for a token that could not be used.
        if (!client) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
        const std::string token = read_secret_line("Refresh token: ");
        if (token.empty()) return out.failure(make_error(ErrorCode::AUTH_INVALID_CODE, "No token was given on standard input."));
        ErrorInfo error;
        if (!client->adopt_refresh_token(token, email, error)) return out.failure(error);
        out.doc().set("signed_in", JsonValue::from_bool(true));
        if (!email.empty()) out.doc().set("email", JsonValue::from_string(email));
        out.line("Signed in" + (email.empty() ? std::string() : " as " + email) + " with the given token." +
                 kept_where(app));
        return out.success();
    }
    std::string code = args.value("--code");
    if (code.empty()) {
        const JobResult r = run_job(app, jobs::RequestCode{email, 0});
        if (!r.ok) return out.failure(r.error);
        // Stays in the document when the code is verified in the same run, so the JSON result then
        // holds code_sent beside signed_in.
        out.doc().set("code_sent", JsonValue::from_bool(true));
        out.doc().set("retry_after_seconds", JsonValue::from_int(r.as<jobs::RequestCode>()->retry_after_seconds));
        if (args.has("--send-only")) {
            out.line("Code sent to " + email + ". It expires in 10 minutes.");
            return out.success();
        }
        // Piped input is read without this prompt, which goes to standard error to stay apart from
        // the result.
        if (stdin_is_terminal()) {
            std::fprintf(stderr, "Code sent to %s. Enter the 6-digit code: ", email.c_str());
            std::fflush(stderr);
        }
        return verify_typed_code(app, email, out);
    }
    // There is one try here: the code came with the command line, so there is no prompt to repeat.
    const JobResult r = run_job(app, jobs::VerifyCode{email, code_digits(code)});
    if (!r.ok) return out.failure(r.error);
    return signed_in(app, email, out);
}

int cmd_auth(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    if (w.size() != 1 || w[0] != "token") return usage_of("auth");
    const auto client = app.backend_client();
    if (!client) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
    // A copy, because clear_session below drops the client's session before the token is printed.
    const TokenSet session = client->session();
    if (session.refresh_token.empty()) return out.failure(make_error(ErrorCode::NOT_SIGNED_IN, "Not signed in."));
    // --quiet drops the warning but not the question after it.
    if (!out.quiet())
        std::fprintf(stderr,
                 "Warning: this token is your session. Anyone who holds it is signed in as you: keep it in a "
                 "secret store, never in a script or a log. The backend retires it once it is used, so the "
                 "session moves with it and this machine forgets it.\n");
    if (const Answer a = confirm(args, "Hand this session over?"); a != Answer::Yes) return declined(a, out, "auth token");
    ErrorInfo error;
    // The session is forgotten first and printed afterwards: if forgetting fails, the token is not
    // shown, so the session does not end up in two places. One that came from the environment is
    // not kept by vantle, so it is not cleared.
    if (app.session_origin() != SessionOrigin::Environment && !client->clear_session(error)) return out.failure(error);
    out.doc().set("refresh_token", JsonValue::from_string(session.refresh_token));
    out.line(session.refresh_token);
    return out.success();
}

int cmd_logout(AppCore& app, const Arguments& args, Output& out) {
    // Only --everywhere asks first, as it reaches the other devices; a plain logout goes ahead.
    if (args.has("--everywhere")) {
        if (const Answer a = confirm(args, "Sign out on every device of this account?"); a != Answer::Yes)
            return declined(a, out, "logout --everywhere");
        const JobResult r = run_job(app, jobs::LogoutAll{});
        if (!r.ok) return out.failure(r.error);
        const std::int64_t revoked = r.as<jobs::LogoutAll>()->revoked_devices;
        out.doc().set("revoked_devices", JsonValue::from_int(revoked));
        out.line("Signed out everywhere (" + std::to_string(revoked) + " device(s) revoked).");
        return out.success();
    }
    const JobResult r = run_job(app, jobs::Logout{});
    if (!r.ok) return out.failure(r.error);
    out.line("Signed out.");
    return out.success();
}

int cmd_whoami(AppCore& app, const Arguments&, Output& out) {
    // Without a client nothing can be said about the session, so this is tested first and gives
    // the start-up warning instead of "Not signed in."
    if (!app.backend_client()) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
    if (!app.signed_in()) return out.failure(make_error(ErrorCode::NOT_SIGNED_IN, "Not signed in."));
    const SessionOrigin origin = app.session_origin();
    out.doc().set("email", JsonValue::from_string(app.account_email()));
    // Whatever is neither Environment nor File is reported as keyring, so a new SessionOrigin
    // needs its own case here.
    out.doc().set("session_store", JsonValue::from_string(origin == SessionOrigin::Environment ? "environment"
                                                           : origin == SessionOrigin::File     ? "file"
                                                                                               : "keyring"));
    if (app.account_email().empty()) {
        out.line(origin == SessionOrigin::Environment
                     ? std::string("Signed in with the session in ") + kRefreshTokenVariable + " (account not named)."
                     : "Signed in with a handed-over token (account not named).");
    } else {
        out.line(app.account_email());
    }
    return out.success();
}

int cmd_devices(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    if (!w.empty()) {
        // The table allows up to two words, so revoke without an ID, or another first word, gets
        // as far as this test.
        if (w[0] != "revoke" || w.size() != 2) return usage_of("devices");
        const JobResult r = run_job(app, jobs::RevokeDevice{w[1]});
        app.take_results();
        if (!r.ok) return out.failure(r.error);
        out.line("Revoked device " + w[1] + ".");
        return out.success();
    }
    const JobResult r = run_job(app, jobs::LoadDevices{});
    if (!r.ok) return out.failure(r.error);
    // Set before the loop, so the document has a devices array even when there is nothing to list;
    // a missing snapshot counts as an empty list.
    JsonValue& list = out.doc().set("devices", JsonValue::array());
    TextTable table({"ID", "NAME", "PLATFORM", "LAST SEEN", ""});
    for (const DeviceInfo& d : app.devices_snapshot().value_or(std::vector<DeviceInfo>{})) {
        JsonValue o = JsonValue::object();
        o.set("id", JsonValue::from_string(d.id));
        o.set("name", JsonValue::from_string(d.name));
        o.set("platform", JsonValue::from_string(d.platform));
        o.set("last_seen", JsonValue::from_string(d.last_seen));
        o.set("current", JsonValue::from_bool(d.current));
        list.push(std::move(o));
        table.add({d.id, d.name, d.platform, d.last_seen, d.current ? "this device" : ""});
    }
    table.print(out);
    return out.success();
}

}  // namespace vantle::cli
