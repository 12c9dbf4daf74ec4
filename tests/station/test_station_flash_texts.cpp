// The texts of the station's own flash, letter for letter: a slip in the catalogue shows here, not in
// a user's bug report. Addresses as "0x" and eight upper-case hexadecimal digits, sector numbers and
// sizes decimal.
#include <gtest/gtest.h>

#include <string>

#include "station/StationFlashTexts.h"

namespace tandrel::station {
namespace {

// Compares the wording that the catalogue's functions and constants give for flashing a station
// with full German sentences written out here. A row holds a label, the catalogue's text and the
// expected text, and a single parameterised test body compares the two. Four instantiations feed
// that body: image checks, questions before flashing, progress, and failures with stops. The
// catalogue is called while the rows are built, which gtest does when it registers the tests, so
// the body itself only compares finished strings. Adding a text means adding a row, not a new
// test.
struct TTextCase {
    const char* Name;
    // Being a std::string makes EXPECT_EQ compare characters. With const char* on both sides it
    // would compare two pointers, and equal texts at different addresses would fail.
    std::string Catalogue;
    // Long texts are split into adjacent literals that the compiler joins with nothing between
    // them, so the space at the end of a piece is part of the expected text.
    const char* Expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TTextCase.
// Without it a failure would show the row as raw bytes instead of its label.
void PrintTo(const TTextCase& c, std::ostream* os) {
    *os << c.Name;
}

class StationFlashTexts : public ::testing::TestWithParam<TTextCase> {};

TEST_P(StationFlashTexts, AreTheStationsTexts) {
    EXPECT_EQ(GetParam().Catalogue, GetParam().Expected);
}

// Turns the label into the last part of the test's name, as in
// Image/StationFlashTexts.AreTheStationsTexts/BelowFirmware. gtest accepts only letters, digits
// and underscores there, and a label may occur only once within an instantiation.
std::string Name(const ::testing::TestParamInfo<TTextCase>& info) {
    return info.param.Name;
}

// Several rows come in pairs that pin one function's alternative wordings. Data from 0x1000 and
// from 0 both lie below 0x2000, but only the row with 0 expects the remark about the Tandrel's
// firmware. A sector of std::nullopt gives "in keinem Sektor", while 4 names the unwritable
// sector. Ranges name their last address inclusively: with an end of 0x000103FF, 0x00010400 is the
// first address outside.
INSTANTIATE_TEST_SUITE_P(
    Image, StationFlashTexts,
    ::testing::Values(
        TTextCase{"BelowFirmware", ImageBelowFirmwareText("app.hex", 0x1000, 0x2000),
                  "Die Datei app.hex hat Daten ab der Adresse 0x00001000, unterhalb der Firmware jeder "
                  "Zentrale (ab 0x00002000). An die Zentrale wurde nichts gesendet."},
        TTextCase{"HandheldFirmware", ImageBelowFirmwareText("t.hex", 0, 0x2000),
                  "Die Datei t.hex hat Daten ab der Adresse 0x00000000, unterhalb der Firmware jeder "
                  "Zentrale (ab 0x00002000); sie ist wohl die Firmware der Tandrel. An die Zentrale wurde "
                  "nichts gesendet."},
        TTextCase{"NoSectorList", NoSectorListText("100123"),
                  "Die Zentrale 100123 hat keine Sektorliste geliefert; es wurde nichts gelöscht."},
        TTextCase{"OutsideMemory", ImageOutsideMemoryText(0x10400, "0x00002000 bis 0x000103FF"),
                  "Das Abbild hat Daten an der Adresse 0x00010400, außerhalb des Speichers der Zentrale "
                  "(0x00002000 bis 0x000103FF); es wurde nichts gelöscht."},
        TTextCase{"InNoSector", ImageInUnwritableSectorText(0x3000, std::nullopt),
                  "Das Abbild hat Daten an der Adresse 0x00003000, die in keinem Sektor liegt; es wurde "
                  "nichts gelöscht."},
        TTextCase{"InUnwritableSector", ImageInUnwritableSectorText(0x3000, 4),
                  "Das Abbild hat Daten an der Adresse 0x00003000, die in dem nicht beschreibbaren Sektor 4 "
                  "liegt; es wurde nichts gelöscht."},
        TTextCase{"EEPromNote", EEPromSectorNoteText(0x10000, 0x103FF),
                  "Das Abbild beschreibt auch den EEPROM-Sektor der Zentrale (0x00010000 bis 0x000103FF), in "
                  "dem ihre Einstellungen liegen."}),
    Name);

// The note is expected after the question's full stop and one space, so a caller passes a complete
// sentence without a leading space.
INSTANTIATE_TEST_SUITE_P(
    Questions, StationFlashTexts,
    ::testing::Values(
        TTextCase{"RunningStation", FlashRunningStationQuestion("100123", 140, "app.hex"),
                  "Die Zentrale 100123 (Firmware-Version 140) wird in ihren Bootloader neu gestartet, ihre "
                  "Firmware als ungültig markiert und durch app.hex ersetzt."},
        TTextCase{"Bootloader", FlashBootloaderQuestion("100123", "app.hex", ""),
                  "Der Flash der Zentrale 100123 wird gelöscht und mit app.hex beschrieben."},
        TTextCase{"BootloaderWithTheEEPromNote", FlashBootloaderQuestion("100123", "app.hex", "Notiz."),
                  "Der Flash der Zentrale 100123 wird gelöscht und mit app.hex beschrieben. Notiz."}),
    Name);

// Only the write phase takes a value, and 1234 must appear without a thousands separator. Running
// steps end in a space and three separate dots, whereas the phase titles and the last row's noun
// phrase have no closing punctuation.
INSTANTIATE_TEST_SUITE_P(
    Progress, StationFlashTexts,
    ::testing::Values(TTextCase{"Resetting", kResettingIntoBootloaderText,
                                "Die Zentrale wird in ihren Bootloader neu gestartet ..."},
                      TTextCase{"MarkingInvalid", kMarkingInvalidText,
                                "Die Firmware der Zentrale wird als ungültig markiert ..."},
                      TTextCase{"ErasePhase", kEraseUnusedPhaseText,
                                "Löschen der Sektoren, die das Abbild nicht belegt"},
                      TTextCase{"WritePhase", WritePhaseText(1234), "Schreiben von 1234 Bytes"},
                      TTextCase{"VerifyPhase", kVerifyPhaseText, "Prüfen"},
                      TTextCase{"Starting", kStartingText, "Die neue Firmware wird gestartet ..."},
                      TTextCase{"WritingWhat", kWritingFirmwareWhat, "Das Schreiben der Firmware"}),
    Name);

// Closing full stops differ from row to row and count in the comparison: the failed erase has
// none, the failed write has one. The byte read back is printed as two hexadecimal digits (0x5A),
// unlike the eight of an address. NotRunningAfterStartText adds the full stop after its argument,
// so the argument comes without one. The flag of StoppedBeforeStartText decides whether "geprüft"
// appears, so an unverified image is not reported as checked.
INSTANTIATE_TEST_SUITE_P(
    FailuresAndStops, StationFlashTexts,
    ::testing::Values(
        TTextCase{"SectorEraseFailed", SectorEraseFailedText(3), "Fehler beim Löschen des Sektors 3"},
        TTextCase{"SectorNotErased", SectorNotErasedText(2, 0x4010, 0x5A),
                  "Der Sektor 2 ist nicht gelöscht (Adresse=0x00004010, Gelesen=0x5A)"},
        TTextCase{"EraseFailed", kEraseFailedText, "Das Löschen ist fehlgeschlagen"},
        TTextCase{"WriteFailed", kWriteFailedText, "Das Schreiben ist fehlgeschlagen."},
        TTextCase{"NotFullyWritten", kNotFullyWrittenText, "Das Abbild wurde nicht vollständig geschrieben"},
        TTextCase{"VerifyFailed", kVerifyFailedText, "Die Prüfung ist fehlgeschlagen."},
        TTextCase{"FinishUnconfirmed", kFinishUnconfirmedText,
                  "Die Zentrale hat die Finalisierung nicht bestätigt."},
        TTextCase{"StartUnconfirmed", kStartUnconfirmedText, "Die Zentrale hat den Start nicht bestätigt."},
        TTextCase{"NotStarted", kFirmwareNotStartedText, "Die Firmware wurde nicht gestartet"},
        TTextCase{"ImageNotWritten", kImageNotWrittenText, "Das Abbild wurde nicht geschrieben"},
        TTextCase{"NotRunningAfterStart", NotRunningAfterStartText("in ihrem Bootloader"),
                  "Die Zentrale läuft nach dem Start nicht mit ihrer Firmware, sondern in ihrem Bootloader."},
        TTextCase{"StoppedBeforeReset", kStoppedBeforeResetText,
                  "vor dem Neustart; die Zentrale ist unverändert und läuft mit ihrer Firmware"},
        TTextCase{"StoppedBeforeWriting", kStoppedBeforeWritingText, "Abgebrochen vor dem Schreiben"},
        TTextCase{"StoppedBeforeWritingUnchanged", kStoppedBeforeWritingUnchangedText,
                  "Abgebrochen vor dem Schreiben; der Flash der Zentrale ist unverändert."},
        TTextCase{"StoppedAfterErase", kStoppedAfterEraseText,
                  "Abgebrochen nach dem Löschen, vor dem Schreiben"},
        TTextCase{"StoppedAfterWrite", kStoppedAfterWriteText,
                  "Abgebrochen nach dem Schreiben, vor der Prüfung; das Abbild ist nicht geprüft"},
        TTextCase{"StoppedBeforeStartVerified", StoppedBeforeStartText(true),
                  "Abgebrochen vor dem Start; die neue Firmware ist vollständig geschrieben, geprüft und als "
                  "gültig markiert, die Zentrale bleibt in ihrem Bootloader. 'station start' startet sie."},
        TTextCase{"StoppedBeforeStartUnverified", StoppedBeforeStartText(false),
                  "Abgebrochen vor dem Start; die neue Firmware ist vollständig geschrieben und als gültig "
                  "markiert, die Zentrale bleibt in ihrem Bootloader. 'station start' startet sie."}),
    Name);

} // namespace
} // namespace tandrel::station
