/*
 * Turns a link verdict and its figures into a fixed key, German words or whole sentences. The
 * sentence builders get their numbers from FactorText and PercentText, which swap in the decimal
 * comma or round to whole percent. Nothing is kept between calls, so each text depends on its
 * arguments alone.
 */
#include "update/LinkTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tandrel::update {

const char* LinkVerdictKey(TLinkVerdict verdict) {
    switch (verdict) {
    case TLinkVerdict::Good:
        return "good";
    case TLinkVerdict::Weak:
        return "weak";
    case TLinkVerdict::Poor:
        return "poor";
    }
    // Reached only by a value outside the enumerators, which then counts as the worst verdict.
    return "poor";
}

const char* LinkVerdictWord(TLinkVerdict verdict) {
    switch (verdict) {
    case TLinkVerdict::Good:
        return "gut";
    case TLinkVerdict::Weak:
        return "schwach";
    case TLinkVerdict::Poor:
        return "zu schwach";
    }
    return "zu schwach";
}

std::string FactorText(double factor) {
    char text[32];
    // NaN and infinity print as "0,0"; 3.46 becomes "3.5" here and "3,5" after the loop.
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(factor) ? factor : 0.0);
    std::string out = text;
    for (char& c : out) {
        c = c == '.' ? ',' : c;
    }
    return out;
}

std::string PercentText(double share) {
    // The share is a fraction: 0.414 gives "41 %", and 1.2 is held at "100 %". The finite test
    // comes first because clamp would let a NaN through to lround.
    const double percent = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) * 100.0 : 0.0;
    return std::to_string(int(std::lround(percent))) + " %";
}

std::string DurationText(double milliseconds) {
    // Zero, negative and non-finite durations all show as "0,0 s".
    const double seconds = std::isfinite(milliseconds) && milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
    if (seconds < 60.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        std::string out = text;
        for (char& c : out) {
            c = c == '.' ? ',' : c;
        }
        return out;
    }
    // Rounding comes before the split, so the seconds part stays within 0 to 59: 119.6 s becomes
    // 120 and shows as "2 min 00 s".
    const auto whole = uint64_t(std::lround(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
    return text;
}

// Only the weak verdict uses the factor.
std::string LinkVerdictText(TLinkVerdict verdict, double factor) {
    switch (verdict) {
    case TLinkVerdict::Good:
        return LinkVerdictWord(verdict);
    case TLinkVerdict::Weak:
        return std::string(LinkVerdictWord(verdict)) + " (die Aktualisierung dauert etwa " +
               FactorText(factor) + "-mal so lange)";
    case TLinkVerdict::Poor:
        break;
    }
    return std::string(LinkVerdictWord(TLinkVerdict::Poor)) +
           " (die Tandrel näher an die Zentrale bringen oder ihre Batterien wechseln)";
}

std::string PoorLinkText(uint16_t address, const TLinkFigures& figures) {
    // With no exchange made, or every one lost, a loss per trip would say nothing useful, so the
    // text says that no request was answered.
    const std::string lost = figures.Exchanges == 0 || figures.ExchangeLoss >= 1.0
                                 ? "die Tandrel hat auf keine Anfrage geantwortet"
                                 : "je Funkstrecke gehen etwa " + PercentText(figures.TripLoss) + " verloren";
    return "Die Funkverbindung zur Tandrel " + std::to_string(address) +
           " ist zu schwach für eine Aktualisierung (" + lost + "). " + kPoorLinkAdvice;
}

std::string SlowRunText(double factor) {
    return "Die Funkverbindung hat die Aktualisierung etwa " + FactorText(factor) +
           "-mal so lange dauern lassen. " + kPoorLinkAdvice;
}

} // namespace tandrel::update
