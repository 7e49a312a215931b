// The applets' help texts read from frontend/help_texts.txt, independently of
// the build step that packs them.
#pragma once

#include "files.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

// Text by applet name: the lines after "== NAME ==" up to the next such line,
// trailing empty lines dropped, joined by newlines without a final one.
inline std::map<std::string, std::string> help_texts_from_file()
{
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream file(read_file(STROVEK_SOURCE_DIR "/frontend/help_texts.txt"));
    std::string line, current;
    while (std::getline(file, line)) {
        bool marker = line.size() > 6 && line.compare(0, 3, "== ") == 0 &&
                      line.compare(line.size() - 3, 3, " ==") == 0;
        if (marker) {
            current = line.substr(3, line.size() - 6);
            lines[current];
        } else if (!current.empty()) {
            lines[current].push_back(line);
        }
    }
    std::map<std::string, std::string> texts;
    for (auto &[name, text_lines] : lines) {
        while (!text_lines.empty() && text_lines.back().empty())
            text_lines.pop_back();
        std::string text;
        for (size_t i = 0; i < text_lines.size(); i++)
            text += (i ? "\n" : "") + text_lines[i];
        texts[name] = text;
    }
    return texts;
}

// What the usage exit writes for applet `name` with help text `text`.
inline std::string expected_usage(const std::string &banner, const std::string &name, const std::string &text)
{
    return banner + " multi-call binary.\n\nUsage: " + name + " " + text + "\n\n";
}
