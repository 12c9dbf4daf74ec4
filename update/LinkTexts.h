// The words for a verdict on the radio link and the hints that go with it: one catalogue for the
// tool, and for a wizard that shows the link. The verdict (update/LinkCheck.h) decides; these only
// show it.
#pragma once

#include <string>

#include "update/LinkCheck.h"

namespace tandrel::update {

// "good", "weak", "poor" (JSON).
const char* LinkVerdictKey(TLinkVerdict verdict);
// "gut", "schwach", "zu schwach".
const char* LinkVerdictWord(TLinkVerdict verdict);
// The word with what it means for an update: "gut", "schwach (die Aktualisierung dauert etwa
// 3,5-mal so lange)", "zu schwach (die Tandrel näher an die Zentrale bringen oder ihre Batterien
// wechseln)". factor: how many times as long the update takes (an estimate, or a run's measure).
std::string LinkVerdictText(TLinkVerdict verdict, double factor);
// What to do about a weak link, as a sentence.
inline constexpr const char* kPoorLinkAdvice =
    "Die Tandrel näher an die Zentrale bringen oder ihre Batterien wechseln.";
// A check too weak for an update: "Die Funkverbindung zur Tandrel 9 ist zu schwach für eine
// Aktualisierung (je Funkstrecke gehen etwa 41 % verloren). Die Tandrel näher ..."
std::string PoorLinkText(uint16_t address, const TLinkFigures& figures);
// After a run that the link made more than twice as long: "Die Funkverbindung hat die Aktualisierung
// etwa 3,5-mal so lange dauern lassen. Die Tandrel näher ..."
std::string SlowRunText(double factor);
// "3,5" (one decimal, comma).
std::string FactorText(double factor);
// "41 %".
std::string PercentText(double share);
// "12,3 s" / "4 min 05 s".
std::string DurationText(double milliseconds);

} // namespace tandrel::update
