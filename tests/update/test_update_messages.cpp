// The texts of the update core, letter for letter as the wizard has always shown them (old spellings
// such as "Resourcen", "gross" and "Resetten" included): a slip in the catalogue shows here, not in a
// user's bug report. The numbers in the formatted texts: decimal sector numbers, addresses in upper-case
// hexadecimal without leading zeros.
#include <gtest/gtest.h>

#include <string>

#include "update/Messages.h"

namespace tandrel::update {
namespace {

// Compares the message constants and the results of the text-building functions with literal
// German strings, one gtest case per text. A table row carries a case name, the text taken from
// the catalogue and the expected wording, and a single parameterised test body does the comparing.
// Three instantiations feed that body: the station search, the update procedure and the region
// texts. A new message therefore needs a new row and no new test code.
struct TTextCase {
    const char* Name;
    // A std::string, so that plain constants and the results of the formatting functions fit in
    // one table, and so that EXPECT_EQ compares characters. With a char pointer on both sides it
    // would compare addresses.
    std::string Catalogue;
    const char* Expected;
};

// gtest finds this overload through the namespace of TTextCase and uses it to print the parameter.
// Without it a failing case would be listed as a dump of the struct's bytes.
void PrintTo(const TTextCase& c, std::ostream* os) {
    *os << c.Name;
}

class MessagesTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(MessagesTest, IsTheWizardsText) {
    // The comparison is exact: a changed blank, full stop or umlaut fails the case. Umlauts are
    // compared in their encoded form, so this source and the catalogue must be compiled with the
    // same encoding.
    EXPECT_EQ(GetParam().Catalogue, GetParam().Expected);
}

// The lambda makes Name the last part of the test name, as in
// StationSearch/MessagesTest.IsTheWizardsText/NoStation. Names must be unique within an
// instantiation and made of letters and digits. Where a text spans two literals the compiler joins
// them, so the blank before the closing quote belongs to the message.
INSTANTIATE_TEST_SUITE_P(
    StationSearch, MessagesTest,
    ::testing::Values(
        TTextCase{"NoStation", kNoStationText, "Es wurde keine Vostrum gefunden"},
        TTextCase{"SeveralStations", kSeveralStationsText, "Es darf nur EINE Vostrum angeschlossen sein!"},
        TTextCase{"StationFirmware", kStationFirmwareText,
                  "Die Firmware der Zentrale ist nicht auf dem aktuellsten Stand! Aktualisieren "
                  "Sie zuerst die Firmware der Zentrale!"},
        TTextCase{"NoHandheld", kNoHandheldText, "Es wurde keine Tandrel gefunden!"}),
    [](const ::testing::TestParamInfo<TTextCase>& info) { return std::string(info.param.Name); });

// The reset text separates its two sentences with a lone carriage return and no line feed;
// replacing it with "\n" on one side only would fail the case.
INSTANTIATE_TEST_SUITE_P(
    Procedure, MessagesTest,
    ::testing::Values(
        TTextCase{"Initialising", kInitialisingText,
                  "Initialisierung des Programmiervorgangs (Bitte warten...)"},
        TTextCase{"FlagsNotSet", kFlagsNotSetText, "RF-Data Confirmation konnte nicht gesetzt werden!"},
        TTextCase{"FlashInfo", kFlashInfoText,
                  "Die FlashInfo konnte nicht ausgelesen werden oder ist ungültig"},
        TTextCase{"ResourceBlockUnread", kResourceBlockUnreadText,
                  "Der Resourcen-Kontrollbuffer konnte nicht gelesen werden!"},
        TTextCase{"NoMatchingFirmware", kNoMatchingFirmwareText,
                  "Es wurde keine passende Firmware für diese Tandrel gefunden!"},
        TTextCase{"FirmwareBlockUnread", kFirmwareBlockUnreadText,
                  "Der Firmware-Kontrollbuffer konnte nicht gelesen werden!"},
        TTextCase{"AlreadyCurrent", kAlreadyCurrentText,
                  "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!"},
        TTextCase{"ProgrammingMode", kProgrammingModeText,
                  "Der Programmiermodus konnte nicht gestartet werden!"},
        TTextCase{"FirmwareImageMissing", kFirmwareImageMissingText,
                  "Interner Fehler (Firmware wurde nicht gefunden)"},
        TTextCase{"ResourcesTooLarge", kResourcesTooLargeText, "Interner Fehler (Resourcen sind zu gross)"},
        TTextCase{"ResourcesMissing", kResourcesMissingText,
                  "Interner Fehler (Resourcen wurde nicht gefunden)"},
        TTextCase{
            "ResetFailed", kResetFailedText,
            "Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein paar Sekunden die Batterien!"}),
    [](const ::testing::TestParamInfo<TTextCase>& info) { return std::string(info.param.Name); });

// The arguments are chosen to show the number format. Sector 16 would read 10 if it were printed
// in hexadecimal, 0x1234 would read 4660 in decimal, 0x1F0AB has letters that show the upper case,
// and address 0 must still give one digit, "0x0".
INSTANTIATE_TEST_SUITE_P(
    Regions, MessagesTest,
    ::testing::Values(TTextCase{"FirmwareName", kFirmwareRegionName, "Firmware"},
                      TTextCase{"FirmwareBlockName", kFirmwareBlockRegionName, "Firmware-Kontrollbuffer"},
                      TTextCase{"ResourceName", kResourceRegionName, "Resourcen"},
                      TTextCase{"ResourceBlockName", kResourceBlockRegionName, "Resourcen-Kontrollbuffer"},
                      TTextCase{"EraseStatus", EraseStatusText("Resourcen", 16),
                                "Resourcen: Löschen des Sektors 16..."},
                      TTextCase{"EraseFailed", EraseFailedText("Firmware", 2),
                                "Firmware: Der Sektor 2 konnte nicht gelöscht werden!"},
                      TTextCase{"WriteStatus", WriteStatusText("Firmware-Kontrollbuffer"),
                                "Firmware-Kontrollbuffer: Schreiben..."},
                      TTextCase{"WriteFailed", WriteFailedText("Firmware", 0x1234),
                                "Firmware: Fehler beim Schreiben auf die Adresse 0x1234"},
                      TTextCase{"WriteFailedHexDigits", WriteFailedText("Resourcen-Kontrollbuffer", 0x1F0AB),
                                "Resourcen-Kontrollbuffer: Fehler beim Schreiben auf die Adresse 0x1F0AB"},
                      TTextCase{"WriteFailedAtZero", WriteFailedText("Firmware-Kontrollbuffer", 0),
                                "Firmware-Kontrollbuffer: Fehler beim Schreiben auf die Adresse 0x0"},
                      TTextCase{"VerifyStatus", VerifyStatusText("Resourcen-Kontrollbuffer", 16),
                                "Resourcen-Kontrollbuffer: Überprüfen des Sektors 16..."},
                      TTextCase{"CompareFailed", CompareFailedText("Firmware", 3),
                                "Firmware: Fehler beim Vergleichen des Sektors 3!"},
                      TTextCase{"VerifyFailed", VerifyFailedText("Resourcen", 17),
                                "Resourcen: Der Sektor 17 konnte nicht verglichen werden!"}),
    [](const ::testing::TestParamInfo<TTextCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tandrel::update
