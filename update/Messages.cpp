/*
 * Builds the user texts that carry a number or a region name. Each function passes a fixed format
 * to Format, which returns the finished string whatever its length. Numbers are cast to unsigned
 * and strings passed as c_str(), because the variadic snprintf needs arguments that match %u, %X
 * and %s exactly.
 */
#include "update/Messages.h"

#include <cstdio>

namespace tandrel::update {

namespace {

// printf-like formatting into a std::string (the texts are UTF-8; only %s/%u/%X are used).
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[512];
    // The return value is the length of the whole text without its terminating zero, even when the
    // buffer cut it short.
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0) {
        return {};
    }
    // A length of 511 still fits with its terminator; from 512 on the text was cut and is
    // formatted again below.
    if (size_t(n) < sizeof buffer) {
        return std::string(buffer, size_t(n));
    }
    // One extra byte takes the terminator and is dropped again by the resize: a text of 600 bytes
    // is formatted into 601.
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(size_t(n));
    return out;
}

} // namespace

std::string InvalidResourceOffsetText(uint32_t resourceOffset) {
    // Padded to eight digits, so 0x1234 appears as 0x00001234, unlike the address in
    // WriteFailedText.
    return Format("Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x%08X)!",
                  unsigned(resourceOffset));
}

std::string HandheldSilentText(uint16_t networkAddress) {
    return Format("Die Tandrel mit der Netzwerkadresse %u antwortet nicht mehr!\rBitte prüfen Sie die "
                  "Batterien und die Entfernung zur Zentrale.",
                  unsigned(networkAddress));
}

std::string EraseStatusText(const std::string& region, uint32_t sector) {
    return Format("%s: Löschen des Sektors %u...", region.c_str(), unsigned(sector));
}

std::string WriteStatusText(const std::string& region) {
    return Format("%s: Schreiben...", region.c_str());
}

std::string VerifyStatusText(const std::string& region, uint32_t sector) {
    return Format("%s: Überprüfen des Sektors %u...", region.c_str(), unsigned(sector));
}

std::string EraseFailedText(const std::string& region, uint32_t sector) {
    return Format("%s: Der Sektor %u konnte nicht gelöscht werden!", region.c_str(), unsigned(sector));
}

std::string WriteFailedText(const std::string& region, uint32_t address) {
    return Format("%s: Fehler beim Schreiben auf die Adresse 0x%X", region.c_str(), unsigned(address));
}

std::string CompareFailedText(const std::string& region, uint32_t sector) {
    return Format("%s: Fehler beim Vergleichen des Sektors %u!", region.c_str(), unsigned(sector));
}

std::string VerifyFailedText(const std::string& region, uint32_t sector) {
    return Format("%s: Der Sektor %u konnte nicht verglichen werden!", region.c_str(), unsigned(sector));
}

std::string BufferTooSmallText(const std::string& region) {
    return Format("%s: Interner Fehler (Puffer zu klein)", region.c_str());
}

} // namespace tandrel::update
