#include "station/FlagsNote.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "update/UserState.h"

namespace tandrel::station {

namespace {

std::string Key(const TStationListing& station) {
    return station.SerialNumber.empty() ? station.Path : station.SerialNumber;
}

} // namespace

std::string FlagsNoteName(const TStationListing& station) {
    return "flags-" + update::StateFileName(Key(station)) + ".json";
}

bool WriteFlagsNote(const TStationListing& station, uint32_t original, std::string& Error) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const nlohmann::json note = {{"station", Key(station)},
                                 {"path", station.Path},
                                 {"flags", original},
                                 {"written", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
    return update::WriteStateFile(FlagsNoteName(station), note.dump() + "\n", Error);
}

std::optional<uint32_t> ReadFlagsNote(const TStationListing& station) {
    const std::optional<std::string> text = update::ReadStateFile(FlagsNoteName(station));
    if (!text) {
        return std::nullopt;
    }
    const nlohmann::json note = nlohmann::json::parse(*text, nullptr, false);
    if (!note.is_object() || note.value("station", std::string()) != Key(station) ||
        !note.contains("flags") || !note["flags"].is_number_unsigned() ||
        note["flags"].get<uint64_t>() > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return note["flags"].get<uint32_t>();
}

void RemoveFlagsNote(const TStationListing& station) {
    update::RemoveStateFile(FlagsNoteName(station));
}

TFlagsRestoreResult RestoreLeftFlags(device::TDevice& d, const TStationListing& station) {
    TFlagsRestoreResult result;
    const std::optional<uint32_t> original = ReadFlagsNote(station);
    if (!original) {
        return result;
    }
    result.Original = *original;
    if (d.Mode() != device::dmProgram) {
        result.Result = TFlagsRestore::NotInFirmware;
        return result;
    }
    // Setting the flags is a write without an answer: reading them back shows whether it took.
    uint32_t now = 0;
    if (!d.VSM_GetAutoInformFlags(result.Left) || !d.VSM_SetAutoInformFlags(*original) ||
        !d.VSM_GetAutoInformFlags(now) || now != *original) {
        result.Result = TFlagsRestore::Failed;
        return result;
    }
    RemoveFlagsNote(station);
    result.Result = result.Left == *original ? TFlagsRestore::AlreadyBack : TFlagsRestore::Restored;
    return result;
}

bool TFlagsNoteCommands::VSM_GetAutoInformFlags(uint32_t& Flags) {
    const bool ok = Inner().VSM_GetAutoInformFlags(Flags);
    if (ok && !fOriginal) {
        fOriginal = Flags;
    }
    return ok;
}

bool TFlagsNoteCommands::VSM_SetAutoInformFlags(uint32_t Flags) {
    if (fOriginal && Flags != *fOriginal && !fNoted) {
        std::string error;
        if (WriteFlagsNote(fStation, *fOriginal, error)) {
            fNoted = true;
        } else if (fOnNoteFailed) {
            fOnNoteFailed(error);
        }
    }
    const bool ok = Inner().VSM_SetAutoInformFlags(Flags);
    if (ok && fNoted && fOriginal && Flags == *fOriginal) {
        RemoveFlagsNote(fStation);
        fNoted = false;
    }
    return ok;
}

} // namespace tandrel::station
