#include "launcher/display.h"
#include "launcher/page_markup.h"

namespace vantle {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string text_to_markup(const std::string& text) {
    std::string out;
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "<br/>";
        out += html_escape(lines[i]);
    }
    return out;
}

std::string privacy_markup(const std::string& markdown) {
    std::string out;
    bool open = false;
    auto close = [&] {
        if (open) out += "</p>";
        open = false;
    };
    for (const std::string& line : split_lines(markdown)) {
        if (line.size() > 2 && line.compare(0, 3, "## ") == 0) {
            close();
            out += "<h3>" + html_escape(line.substr(3)) + "</h3>";
        } else if (line.size() > 1 && line.compare(0, 2, "# ") == 0) {
            close();
            out += "<h3>" + html_escape(line.substr(2)) + "</h3>";
        } else if (line.size() >= 2 && line.compare(0, 2, "- ") == 0) {
            close();
            out += "<p>\xE2\x80\xA2 " + html_escape(line.substr(2)) + "</p>";
        } else if (!line.empty()) {
            if (open) {
                out += ' ';
            } else {
                out += "<p>";
                open = true;
            }
            out += html_escape(line);
        } else {
            close();
        }
    }
    close();
    return out;
}

std::string about_body_markup(const std::string& engine_licence, const std::string& curl_licence,
                              const std::string& notices) {
    std::string out =
        "<p>This launcher would not exist without the open-source libraries below. litehtml and libcurl are "
        "permissively licensed, so their full licence texts are reproduced here, as their licences require.</p>"
        "<h3>litehtml \xE2\x80\x94 BSD 3-Clause License</h3><p class=\"small\">";
    out += text_to_markup(engine_licence);
    out += "</p><h3>libcurl \xE2\x80\x94 curl licence</h3><p class=\"small\">";
    out += text_to_markup(curl_licence);
    out += "</p><h3>More thanks</h3>";
    for (const std::string& line : split_lines(notices)) {
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        out += "<p>" + html_escape(line) + "</p>";
    }
    return out;
}

}  // namespace vantle
