#include "door/cmdword.h"

#include <cctype>
#include <cstdlib>

namespace tarn {

void split_command(const std::string& line, std::string& word, std::string& arg) {
    const size_t n = line.find(' ');
    word = line.substr(0, n);
    for (char& c : word) c = char(toupper(static_cast<unsigned char>(c)));
    arg = n == std::string::npos ? "" : line.substr(n + 1);
    const size_t first = arg.find_first_not_of(' ');
    arg = first == std::string::npos ? "" : arg.substr(first);
}

long command_number(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace tarn
