// Every text of the wizard window itself, in German and UTF-8, exactly as each face draws it (the texts
// of the station search and the update procedure are the update core's, update/Messages.h). Inside a
// text "\r" is a line break (each face turns it into its own); "&" in a button caption marks the access
// key of the next letter.
#pragma once

#include <cstdint>
#include <string>

#include "product/Version.h"

namespace tandrel::wizard {

// The application title and the window caption's fixed part.
inline constexpr const char* kApplicationTitle = "Tandrel Aktualisierungsprogramm";

// The program version shown in the caption: major as one hexadecimal digit, minor as two.
using product::kVersionMajor;
using product::kVersionMinor;

// The low four bits of a byte as one upper-case hexadecimal digit.
char HexDigit(uint8_t value);

// "Tandrel Aktualisierungsprogramm V" + HexDigit(major) + "." + HexDigit(minor >> 4) + HexDigit(minor).
std::string WindowCaption();

// Page captions (the header label shows the active page's).
inline constexpr const char* kCaptionIntroduction = "Einleitung";
inline constexpr const char* kCaptionConnection = "Verbinden";
inline constexpr const char* kCaptionSelection = "Auswahl";
inline constexpr const char* kCaptionUpdate = "Aktualisierung";
inline constexpr const char* kCaptionSuccess = "Erfolgreich";
inline constexpr const char* kCaptionFail = "Fehler";

// Introduction page.
inline constexpr const char* kIntroductionText = "Willkommen! Dieser Assistent hilft Ihnen beim "
                                                 "Aktualisieren Ihrer Tandrel. Betätigen Sie bitte den "
                                                 "Schalter 'Starten'.";
inline constexpr const char* kOptionUpdateSameFirmware = "Bestehende Version überschreiben";
inline constexpr const char* kOptionUpdateSameResource = "Bestehende Resourcen überschreiben";
inline constexpr const char* kOptionPutDataVerify = "Übertragene Datenpakete sofort prüfen";
inline constexpr const char* kIntroductionInfo =
    "Um den Assistenten zu starten betätigen Sie bitte den Schalter \"Starten\". Wenn Sie den "
    "Assistenten nicht starten wollen, so können Sie diesen Assistenten mit dem Schalter \"Abbrechen\" "
    "beenden!";

// Connection page (the three steps in black).
inline constexpr const char* kConnectionText = "Gehen Sie bitte wie folgt vor:";
inline constexpr const char* kConnectionStep1 = "1. Verbinden Sie die Vostrum über das USB-Kabel mit dem PC "
                                                "und schließen Sie die Vostrum an das Netzteil (Trafo) an.";
inline constexpr const char* kConnectionStep2 =
    "2. Schalten Sie die Tandrel, die Sie aktualisieren wollen, ein.";
inline constexpr const char* kConnectionStep3 = "3. Betätigen Sie den Schalter \"Weiter\".";
inline constexpr const char* kFollowInstructionsInfo = "Bitte folgen Sie den obigen Anweisungen!";

// Selection page.
inline constexpr const char* kSelectionText = "Gehen Sie bitte wie folgt vor:";
inline constexpr const char* kSelectionStep = "Wählen Sie aus der unteren Liste die Tandrel aus, die Sie "
                                              "aktualisieren wollen. Betätigen Sie bitte anschließend den "
                                              "Schalter 'Weiter'!";
// One item of the selection list: the handheld's network address in decimal.
std::string SelectionItemText(uint16_t networkAddress);

// Update page.
inline constexpr const char* kUpdateText = "Im Moment wird die Tandrel aktualisiert. Im unteren Balken "
                                           "können Sie den Fortschritt beobachten. Bitte warten Sie, bis "
                                           "die Aktualisierung abgeschlossen wurde.";
inline constexpr const char* kProgressLabel = "Fortschritt";
inline constexpr const char* kUpdateInfoPlaceholder = "LabelUpdateInfo";
inline constexpr const char* kUpdateInfo = "Das Abbrechen dieses Vorgangs ist nicht möglich.";

// Success page.
inline constexpr const char* kSuccessText = "Gratulation! Sie haben die Aktualisierung der Tandrel "
                                            "erfolgreich abgeschlossen. Um den Assistenten zu beenden, "
                                            "betätigen Sie bitte den Schalter \"Schließen\".";
inline constexpr const char* kSuccessInfo = "Um den Assistenten zu beenden, drücken Sie bitte den Schalter "
                                            "\"Schließen\". Wenn Sie die Aktualisierung erneut durchführen "
                                            "wollen, so betätigen Sie bitte den Schalter \"Erneut starten\"!";

// Failure page.
inline constexpr const char* kFailText = "Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen "
                                         "werden! Wir empfehlen Ihnen, die Aktualisierung erneut zu "
                                         "starten. Drücken Sie dazu bitte den Schalter \"Erneut starten\"!";
inline constexpr const char* kFailPlaceholder = "LabelFail";
inline constexpr const char* kFailInfo = "Um den Assistenten trotzdem zu beenden, drücken Sie bitte den "
                                         "Schalter \"Abbrechen\". Um die Aktualisierung erneut "
                                         "durchführen, so betätigen Sie bitten den Schalter \"Erneut "
                                         "starten\"!";

// Buttons.
inline constexpr const char* kButtonCancel = "Abbrechen";
inline constexpr const char* kButtonReStart = "Erneu&t starten";
inline constexpr const char* kButtonStart = "&Starten";
inline constexpr const char* kButtonNext = "Wei&ter";
inline constexpr const char* kButtonClose = "&Schließen";

// The message box of a refused close, and its title.
inline constexpr const char* kCloseRefusedText =
    "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!";
inline constexpr const char* kMessageBoxTitle = "Information";

} // namespace tandrel::wizard
