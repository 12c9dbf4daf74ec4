/*
 * Judges a typed answer with blanks, tabs and carriage returns dropped and the rest lowercased, so
 * " JA\r" is a yes.
 */
#include "tools/tandrel-tool/Prompt.h"

#include <cctype>

namespace tandrel::tool {

bool IsYes(const std::string& answer) {
    std::string word;
    for (char c : answer) {
        if (c != ' ' && c != '\t' && c != '\r') {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return word == "j" || word == "ja" || word == "y" || word == "yes";
}

} // namespace tandrel::tool
