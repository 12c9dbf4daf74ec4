/*
 * Builds the two window texts that contain numbers: the version in hexadecimal, a network address
 * in decimal.
 */
#include "wizard/WizardTexts.h"

namespace tandrel::wizard {

char HexDigit(uint8_t value) {
    const uint8_t n = value & 0x0F;
    return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
}

std::string WindowCaption() {
    std::string caption = std::string(kApplicationTitle) + " V";
    caption += HexDigit(kVersionMajor);
    caption += '.';
    // A minor of 0x2A gives "2A": the shift yields 2, then HexDigit's mask leaves A.
    caption += HexDigit(kVersionMinor >> 4);
    caption += HexDigit(kVersionMinor);
    return caption;
}

std::string SelectionItemText(uint16_t networkAddress) {
    return "Addresse " + std::to_string(networkAddress);
}

} // namespace tandrel::wizard
