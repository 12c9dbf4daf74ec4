// The words for a station that could not be opened and for the system's reasons: each reason gets its
// own text with the system's code named, the udev rule is pointed to where it helps (a hidraw node
// this user may not open), and an errno value without a German text is still named exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "containers/SystemError.h"
#include "station/OpenFailureText.h"

namespace tandrel::station {
namespace {

using usb::HidOpenError;

struct TOpenTextCase {
    const char* Name;
    std::string Path;
    usb::HidOpenFailure Failure;
    std::string Key;
    std::string Text; // part of the text
    std::string Hint; // part of the hint; empty: there is none
};

class OpenFailureText : public ::testing::TestWithParam<TOpenTextCase> {};

TEST_P(OpenFailureText, NamesTheReasonAndWhatToDo) {
    const TOpenTextCase& c = GetParam();
    EXPECT_EQ(OpenErrorKey(c.Failure.Reason), c.Key);
    const std::string text = station::OpenFailureText(c.Path, c.Failure);
    EXPECT_EQ(text.rfind("Die Zentrale " + c.Path + " ", 0), 0u) << text;
    EXPECT_NE(text.find(c.Text), std::string::npos) << text;
    const std::string hint = OpenFailureHint(c.Failure);
    if (c.Hint.empty()) {
        EXPECT_EQ(hint, "");
    } else {
        EXPECT_NE(hint.find(c.Hint), std::string::npos) << hint;
    }
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailureText,
    ::testing::Values(
        TOpenTextCase{"AccessDenied",
                      "\\\\?\\hid#vid_16d0&pid_04d3#1",
                      {HidOpenError::AccessDenied, 5},
                      "access_denied",
                      "darf von diesem Benutzer nicht geöffnet werden (Betriebssystem: Zugriff verweigert, "
                      "ERROR_ACCESS_DENIED)",
                      "als Administrator"},
        TOpenTextCase{
            "SharingViolation",
            "\\\\?\\hid#vid_16d0&pid_04d3#1",
            {HidOpenError::Busy, 32},
            "busy",
            "ist belegt: ein anderes Programm hat sie geöffnet (Betriebssystem: ein anderes Programm "
            "verwendet das Gerät oder die Datei, ERROR_SHARING_VIOLATION)",
            "Das Programm beenden"},
        TOpenTextCase{"BusBusy",
                      "\\\\.\\pipe\\tandrel-vhid-x\\hid#vid_16d0&pid_04d3#a",
                      {HidOpenError::Busy, 0, usb::HidBackendKind::VirtualBus},
                      "busy",
                      "(sie nimmt keine zweite Verbindung an)",
                      "Das Programm beenden"}),
    [](const ::testing::TestParamInfo<TOpenTextCase>& info) { return std::string(info.param.Name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailureText,
    ::testing::Values(
        // No udev rule yet, or the station not plugged in again since: the node is root's.
        TOpenTextCase{
            "HidrawAccessDenied",
            "/dev/hidraw3",
            {HidOpenError::AccessDenied, EACCES},
            "access_denied",
            "darf von diesem Benutzer nicht geöffnet werden (Betriebssystem: keine Berechtigung, EACCES)",
            "70-tandrel-station.rules"},
        TOpenTextCase{"HidrawAccessDeniedReplug",
                      "/dev/hidraw3",
                      {HidOpenError::AccessDenied, EPERM},
                      "access_denied",
                      "(Betriebssystem: Vorgang nicht erlaubt, EPERM)",
                      "aus- und wieder einstecken"},
        // The rule means nothing on the virtual bus: there the socket is another user's. The kind of
        // backend decides, not the path: a bus in a folder named like a hidraw node is still the bus.
        TOpenTextCase{"BusAccessDenied",
                      "/tmp/bus/hid#vid_16d0&pid_04d3#a.sock",
                      {HidOpenError::AccessDenied, EACCES, usb::HidBackendKind::VirtualBus},
                      "access_denied",
                      "keine Berechtigung, EACCES",
                      "eines anderen Benutzers"},
        TOpenTextCase{"BusInAFolderNamedLikeHidraw",
                      "/dev/hidraw-bus/hid#vid_16d0&pid_04d3#a.sock",
                      {HidOpenError::AccessDenied, EACCES, usb::HidBackendKind::VirtualBus},
                      "access_denied",
                      "keine Berechtigung, EACCES",
                      "eines anderen Benutzers"},
        TOpenTextCase{
            "HidrawBusy",
            "/dev/hidraw3",
            {HidOpenError::Busy, EBUSY},
            "busy",
            "ist belegt: ein anderes Programm hat sie geöffnet (Betriebssystem: das Gerät oder die Ressource "
            "ist belegt, EBUSY)",
            "Das Programm beenden"},
        // The bus's device closes a second connection: no code of the system, still busy.
        TOpenTextCase{"BusBusy",
                      "/tmp/bus/hid#vid_16d0&pid_04d3#a.sock",
                      {HidOpenError::Busy, 0, usb::HidBackendKind::VirtualBus},
                      "busy",
                      "(sie nimmt keine zweite Verbindung an)",
                      "Das Programm beenden"},
        TOpenTextCase{"Gone",
                      "/dev/hidraw3",
                      {HidOpenError::NotFound, ENODEV},
                      "not_found",
                      "ist nicht mehr angeschlossen (Betriebssystem: kein solches Gerät, ENODEV)",
                      "wieder anschließen"},
        TOpenTextCase{"OtherFailure",
                      "/dev/hidraw3",
                      {HidOpenError::Failed, EMFILE},
                      "failed",
                      "konnte nicht geöffnet werden (Betriebssystem: zu viele offene Dateien, EMFILE)",
                      ""},
        TOpenTextCase{"NotAStation",
                      "/dev/hidraw3",
                      {HidOpenError::Refused, 0},
                      "refused",
                      "hat sich beim Öffnen nicht wie eine Zentrale gemeldet",
                      ""}),
    [](const ::testing::TestParamInfo<TOpenTextCase>& info) { return std::string(info.param.Name); });

TEST(SystemErrorText, KeysAreTheSymbolsAndEmptyWithoutACode) {
    EXPECT_EQ(SystemErrorKey(EACCES), "EACCES");
    EXPECT_EQ(SystemErrorKey(0), "");
}
#endif

// The usual causes in German, the rest named by symbol or number with the system's text: never the
// text of another cause.
TEST(SystemErrorText, UsualCausesInGermanTheRestNamedExactly) {
    struct TCase {
        int Error;
        const char* Text;
    };
    for (const TCase& c :
         {TCase{ENOSPC, "kein Platz mehr auf dem Datenträger"}, TCase{EACCES, "keine Berechtigung"},
          TCase{EBUSY, "das Gerät oder die Ressource ist belegt"},
          TCase{ENOENT, "Datei oder Verzeichnis nicht gefunden"}, TCase{EIO, "Ein-/Ausgabefehler"},
          TCase{ENODEV, "kein solches Gerät"}, TCase{EROFS, "das Dateisystem ist nur lesbar"},
          TCase{EAGAIN, "die Ressource ist vorübergehend nicht verfügbar"}}) {
        EXPECT_EQ(containers::ErrnoText(c.Error), c.Text) << c.Error;
    }
    // One without a German text: its symbol is unknown here, its number and the system's text are not.
    const std::string other = containers::ErrnoText(EDOM);
    EXPECT_EQ(other, "Systemfehler errno " + std::to_string(EDOM) + ": " + std::strerror(EDOM));
    EXPECT_EQ(containers::ErrnoName(ENOSPC), "ENOSPC");
}

} // namespace
} // namespace tandrel::station
