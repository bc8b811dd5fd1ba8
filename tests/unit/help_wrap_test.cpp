#include <gtest/gtest.h>

#include <sstream>

#include "cli/command_table.h"
#include "cli/help_wrap.h"

using namespace vantle::cli;

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

// Every help, fitted to a narrow and a usual terminal: no line is longer than
// asked (but for usage lines, example commands and single words, which do
// not break), and nothing is lost or reordered.
TEST(HelpWrap, EveryHelpFitsAndKeepsItsWords) {
    std::vector<std::string> texts = {general_help()};
    for (const std::string& name : command_names()) texts.push_back(command_help(name));
    for (const std::size_t width : {39u, 79u}) {
        for (const std::string& text : texts) {
            const std::string wrapped = wrap_help(text, width);
            EXPECT_EQ(words(wrapped), words(text));
            std::istringstream lines(wrapped);
            for (std::string line; std::getline(lines, line);) {
                if (line.size() <= width || line.rfind("usage:", 0) == 0 || words(line).front() == "vantle") continue;
                EXPECT_EQ(words(line).size(), 1u) << width << ": " << line;
            }
        }
    }
}

TEST(HelpWrap, TableRowsWrapInTheirColumn) {
    const std::string row = "  --color=WHEN        auto (on a terminal unless NO_COLOR is set), always, never\n";
    EXPECT_EQ(wrap_help(row, 60),
              "  --color=WHEN        auto (on a terminal unless NO_COLOR is\n"
              "                      set), always, never\n");
    EXPECT_EQ(wrap_help(row, 80), row) << "a row that fits stays as written";
    EXPECT_EQ(wrap_help("a\n   \nb", 20), "a\n   \nb") << "a blank line stays, and no line end is added";
}
