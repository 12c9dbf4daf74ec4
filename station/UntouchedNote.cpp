/*
 * Keeps one small JSON document per station serial number, stored through the state file functions
 * of update/UserState.h. Writing, reading and removing all take the file name from NoteName, so
 * they meet at the same file, and moving is built from those three.
 */
#include "station/UntouchedNote.h"

#include <nlohmann/json.hpp>

#include "update/UserState.h"

namespace tandrel::station {

namespace {

std::string NoteName(const std::string& serial) {
    return "station-" + update::StateFileName(serial) + ".untouched.json";
}

} // namespace

bool WriteUntouchedNote(const std::string& serial, const TUntouchedNote& note, std::string& Error) {
    if (serial.empty()) {
        Error = "Die Zentrale hat keine Seriennummer.";
        return false;
    }
    // The serial number is stored in the text as well as in the name, so the reader can reject a
    // file that belongs to another station.
    const nlohmann::json doc = {{"serial_number", serial}, {"firmware_version", note.FirmwareVersion}};
    return update::WriteStateFile(NoteName(serial), doc.dump(2) + "\n", Error);
}

std::optional<TUntouchedNote> ReadUntouchedNote(const std::string& serial) {
    if (serial.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> text = update::ReadStateFile(NoteName(serial));
    if (!text) {
        return std::nullopt;
    }
    // A damaged note is no proof of anything: it counts as none.
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    // The object test comes first because value() throws on anything else, such as the discarded
    // result of a failed parse.
    if (!doc.is_object() || doc.value("serial_number", std::string()) != serial ||
        !doc.contains("firmware_version") || !doc["firmware_version"].is_number_unsigned()) {
        return std::nullopt;
    }
    TUntouchedNote note;
    note.FirmwareVersion = doc["firmware_version"].get<uint32_t>();
    return note;
}

void ForgetUntouchedNote(const std::string& serial) {
    if (!serial.empty()) {
        update::RemoveStateFile(NoteName(serial));
    }
}

void MoveUntouchedNote(const std::string& from, const std::string& to) {
    if (from == to || to.empty()) {
        return;
    }
    const std::optional<TUntouchedNote> note = ReadUntouchedNote(from);
    if (!note) {
        return;
    }
    std::string error;
    // Not moved (the state folder refused): the old one stays, a start then refuses, which is safe.
    if (WriteUntouchedNote(to, *note, error)) {
        // Removed only after the new note is written, so one of the two exists throughout.
        ForgetUntouchedNote(from);
    }
}

} // namespace tandrel::station
