#include <gtest/gtest.h>

#include <cstdio>

#include "window/ui_interfaces.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

const unsigned char kLogin[] = "<html>embedded login</html>";
const unsigned char kSheet[] = "body { color: #fff; }";
const std::vector<EmbeddedFile> kTable = {
    {"login.rml", kLogin, sizeof kLogin - 1},
    {"launcher.rcss", kSheet, sizeof kSheet - 1},
    {"login.rml", kSheet, sizeof kSheet - 1},  // a later duplicate never wins
};

std::string load(EmbeddedFileInterface& files, const std::string& path) {
    std::string out;
    return files.LoadFile(path, out) ? out : "<none>";
}

// Runs from inside a temporary folder, so "login.rml" on disk can be placed there.
struct InFolder {
    TempDir dir;
    std::filesystem::path before = std::filesystem::current_path();
    InFolder() { std::filesystem::current_path(dir.path()); }
    ~InFolder() { std::filesystem::current_path(before); }
};

}  // namespace

TEST(EmbeddedFiles, DiskThenUiFolderThenEmbedded) {
    InFolder here;
    TempDir ui;
    EmbeddedFileInterface files(ui.path(), kTable);
    EXPECT_EQ(load(files, "login.rml"), "<html>embedded login</html>");
    EXPECT_EQ(load(files, "/no/such/place/launcher.rcss"), "body { color: #fff; }") << "found by base name";
    EXPECT_EQ(load(files, "Login.rml"), "<none>") << "letter case counts";
    EXPECT_EQ(load(files, "missing.rml"), "<none>");

    test::write_file(ui / "login.rml", "from the ui folder");
    EXPECT_EQ(load(files, "login.rml"), "from the ui folder");
    test::write_file(here.dir / "login.rml", "from the working directory");
    EXPECT_EQ(load(files, "login.rml"), "from the working directory");

    EmbeddedFileInterface no_ui("", kTable);
    std::filesystem::remove(here.dir / "login.rml");
    EXPECT_EQ(load(no_ui, "login.rml"), "<html>embedded login</html>");
}

TEST(EmbeddedFiles, SeekTellAndReadOnEmbeddedEntries) {
    InFolder here;
    EmbeddedFileInterface files("", kTable);
    const ui::FileHandle h = files.Open("launcher.rcss");
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(files.Seek(h, 0, SEEK_END));
    EXPECT_EQ(files.Tell(h), sizeof kSheet - 1);
    char buf[8];
    EXPECT_EQ(files.Read(buf, sizeof buf, h), 0u);
    EXPECT_TRUE(files.Seek(h, 5, SEEK_SET));
    EXPECT_FALSE(files.Seek(h, -1, SEEK_SET));
    EXPECT_EQ(files.Tell(h), 5u) << "a failed seek keeps the position";
    EXPECT_FALSE(files.Seek(h, 1, SEEK_END));
    EXPECT_TRUE(files.Seek(h, -2, SEEK_CUR));
    EXPECT_EQ(files.Read(buf, 4, h), 4u);
    EXPECT_EQ(std::string(buf, 4), "y { ");
    EXPECT_EQ(files.Length(h), sizeof kSheet - 1);
    EXPECT_EQ(files.Tell(h), 7u) << "Length puts the position back";
    files.Close(h);
    files.Close(0);
    EXPECT_EQ(files.Read(buf, 4, 0), 0u);
    EXPECT_FALSE(files.Seek(0, 0, SEEK_SET));
    EXPECT_EQ(files.Tell(0), 0u);
    EXPECT_EQ(find_embedded_file("login.rml", kTable)->bytes, kLogin);
}

TEST(SystemInterfaceLog, LabelsAndCounters) {
    SystemInterface system;
    const struct {
        ui::LogType type;
        const char* line;
    } cases[] = {
        {ui::LogType::Error, "[UI ERROR] e\n"}, {ui::LogType::Assert, "[UI ASSERT] e\n"},
        {ui::LogType::Warning, "[UI WARN] e\n"}, {ui::LogType::Info, "[UI INFO] e\n"},
        {ui::LogType::Debug, "[UI DEBUG] e\n"},  {ui::LogType::Always, "[UI ?] e\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(system.LogMessage(c.type, "e"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    EXPECT_EQ(system.error_count, 2);
    EXPECT_EQ(system.warning_count, 1);
    const double a = system.GetElapsedTime();
    const double b = system.GetElapsedTime();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}
