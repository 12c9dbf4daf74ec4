// station config show | set: the settings, DCC settings and security records of the station, field by
// field under readable names (StationConfigFields.h). "set" checks every NAME=VALUE before it opens
// the station, reads each record it touches, changes only the named fields, writes the record back and
// reads it again to confirm. The security record's code is shown only with --show-secrets.
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "station/ConfirmedWrite.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/StationConfigFields.h"
#include "tools/tandrel-tool/StationSupport.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

using device::TDevice;

// Fills just the member that belongs to the record and leaves the other two as they were. Security
// is handled after the switch, so each path returns a value; a new TConfigRecord value without its
// own case would end up there as well.
bool ReadRecord(TDevice& d, TStationRecords& records, TConfigRecord record) {
    switch (record) {
    case TConfigRecord::Settings:
        return d.VSM_ReadSettings(records.Settings);
    case TConfigRecord::DCC:
        return d.VSM_ReadDCCSettings(records.DCC);
    case TConfigRecord::Security:
        break;
    }
    return d.VSM_ReadSecurity(records.Security);
}

// Sends the record as a whole, including the fields nobody named. The records passed in must
// therefore come from an earlier ReadRecord.
bool WriteRecord(TDevice& d, const TStationRecords& records, TConfigRecord record) {
    switch (record) {
    case TConfigRecord::Settings:
        return d.VSM_WriteSettings(records.Settings);
    case TConfigRecord::DCC:
        return d.VSM_WriteDCCSettings(records.DCC);
    case TConfigRecord::Security:
        break;
    }
    return d.VSM_WriteSecurity(records.Security);
}

// Compares the raw bytes, so a difference in bytes that no TConfigField describes counts too.
bool SameRecord(const TStationRecords& a, const TStationRecords& b, TConfigRecord record) {
    return std::memcmp(RecordBytes(a, record), RecordBytes(b, record), RecordSize(record)) == 0;
}

int RecordNotRead(TStation& station, TConfigRecord record) {
    PrintDeviceFailure(station, "",
                       std::string("Die Zentrale ") + station.Name() + " hat den Datensatz " +
                           RecordName(record) + " nicht geliefert.",
                       "no_answer");
    return kExitFailed;
}

// ---- show --------------------------------------------------------------------------------------

struct TShowArgs {
    std::vector<std::string> Names; // fields or records; empty: everything
    bool ShowSecrets = false;
};

// The fields "show" lists: all, or those named (a field, or a record name for all of its fields).
bool ChosenFields(const std::vector<std::string>& names, std::vector<const TConfigField*>& fields) {
    // Walks the field table and not the names. The output thus keeps the table's order, and a
    // field named twice, or by itself and through its record, is listed once.
    fields.clear();
    for (const TConfigField& f : ConfigFields()) {
        bool wanted = names.empty();
        for (const std::string& n : names) {
            // Compares addresses, so FindConfigField has to return pointers into the same table
            // that ConfigFields() delivers.
            wanted = wanted || FindConfigField(n) == &f || n == RecordName(f.Record);
        }
        if (wanted) {
            fields.push_back(&f);
        }
    }
    // A second pass, because the first one silently passes over names that match nothing. On
    // failure the list may already hold fields, but the caller then ends with kExitUsage and does
    // not use it.
    for (const std::string& n : names) {
        bool known = FindConfigField(n) != nullptr;
        for (TConfigRecord r : kConfigRecords) {
            known = known || n == RecordName(r);
        }
        if (!known) {
            PrintError("Unbekannte Einstellung '" + n + "' (ohne Angabe zeigt 'station config show' alle)." +
                       ConfigNameHint(n));
            return false;
        }
    }
    return true;
}

int RunShow(const TToolContext& context, TStation& station, const TShowArgs& args,
            const std::vector<const TConfigField*>& fields) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die Einstellungen", exitCode)) {
        return exitCode;
    }
    TStationRecords records;
    // Reads only the records that the chosen fields belong to: "dcc" alone causes one read.
    // Records left out stay unread, and no field in the list refers to them.
    for (TConfigRecord r : kConfigRecords) {
        bool needed = false;
        for (const TConfigField* f : fields) {
            needed = needed || f->Record == r;
        }
        if (needed && !ReadRecord(station.Device(), records, r)) {
            return RecordNotRead(station, r);
        }
    }
    // Found from the listed fields, so the hint about --show-secrets appears only if a value was
    // really hidden.
    bool masked = false;
    for (const TConfigField* f : fields) {
        masked = masked || (f->Secret && !args.ShowSecrets);
    }
    if (context.Options.Json) {
        json doc = json::object();
        for (const TConfigField* f : fields) {
            // Indexing creates the record's object on first use, so the fields end up grouped
            // under their record's name.
            doc[RecordName(f->Record)][f->Key()] = FieldJson(records, *f, args.ShowSecrets);
        }
        // States the option, not the content: it is true with --show-secrets even if no secret
        // field was listed.
        doc["secrets_shown"] = args.ShowSecrets;
        PrintJson(doc);
    } else {
        TTable table({"Name", "Wert", "Bedeutung"});
        for (const TConfigField* f : fields) {
            table.Add({f->Name, FormatField(records, *f, args.ShowSecrets), f->Label});
        }
        table.Print();
    }
    if (masked) {
        PrintMessage("Geheime Werte sind mit **** verdeckt; --show-secrets zeigt sie.");
    }
    return kExitDone;
}

// ---- set ---------------------------------------------------------------------------------------

struct TSetArgs {
    std::vector<std::string> Assignments;
    bool ShowSecrets = false;
    std::vector<TConfigAssignment> Parsed; // filled by the check before the station is opened
};

// A station's EEPROM write can take a moment before the record reads back changed.
constexpr int kConfirmReads = 3;
constexpr uint32_t kConfirmPauseMs = 100;

int RunSet(const TToolContext& context, TStation& station, const TSetArgs& args) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die Einstellungen", exitCode)) {
        return exitCode;
    }
    TDevice& d = station.Device();
    TStationRecords before;
    bool touched[3] = {};
    for (const TConfigAssignment& a : args.Parsed) {
        touched[static_cast<int>(a.Field->Record)] = true;
    }
    for (TConfigRecord r : kConfigRecords) {
        if (touched[static_cast<int>(r)] && !ReadRecord(d, before, r)) {
            return RecordNotRead(station, r);
        }
    }
    TStationRecords after = before;
    for (const TConfigAssignment& a : args.Parsed) {
        SetFieldValue(after, *a.Field, a.Value);
    }

    if (touched[static_cast<int>(TConfigRecord::Security)] &&
        !SameRecord(before, after, TConfigRecord::Security)) {
        std::string names;
        for (const TConfigAssignment& a : args.Parsed) {
            if (a.Field->Record == TConfigRecord::Security) {
                names += (names.empty() ? "" : ", ") + std::string(a.Field->Name);
            }
        }
        if (!context.Confirm("Der Sicherheitsdatensatz der Zentrale " + station.Name() + " wird geändert (" +
                                 names + ").",
                             exitCode)) {
            return exitCode;
        }
    }

    bool written = false;
    for (TConfigRecord r : kConfigRecords) {
        if (!touched[static_cast<int>(r)] || SameRecord(before, after, r)) {
            continue; // nothing to write: the station keeps its EEPROM as it is
        }
        written = true;
        TStationRecords check;
        const station::TConfirmedWrite confirmed =
            station::WriteAndReadBack([&] { return WriteRecord(d, after, r); },
                                      [&]() -> std::optional<bool> {
                                          if (!ReadRecord(d, check, r)) {
                                              return std::nullopt;
                                          }
                                          return SameRecord(check, after, r);
                                      },
                                      {kConfirmReads, kConfirmPauseMs, [](uint32_t ms) {
                                           std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                       }});
        if (confirmed == station::TConfirmedWrite::NotSent) {
            PrintDeviceFailure(station, "",
                               std::string("Der Datensatz ") + RecordName(r) +
                                   " konnte nicht gesendet werden.");
            return kExitFailed;
        }
        if (confirmed == station::TConfirmedWrite::NotRead) {
            return RecordNotRead(station, r);
        }
        if (confirmed == station::TConfirmedWrite::Differs) {
            RecordStationCause("not_taken");
            std::string text =
                std::string("Die Zentrale hat den Datensatz ") + RecordName(r) + " nicht übernommen:";
            for (const TConfigField& f : ConfigFields()) {
                if (f.Record == r && std::memcmp(RecordBytes(check, r) + f.Offset,
                                                 RecordBytes(after, r) + f.Offset, f.Size) != 0) {
                    text += std::string("\n  ") + f.Name + " ist " + FormatField(check, f, args.ShowSecrets) +
                            " statt " + FormatField(after, f, args.ShowSecrets);
                }
            }
            PrintError(text);
            return kExitFailed;
        }
    }

    if (context.Options.Json) {
        json changes = json::array();
        for (const TConfigAssignment& a : args.Parsed) {
            changes.push_back({{"name", a.Field->Name},
                               {"before", FieldJson(before, *a.Field, args.ShowSecrets)},
                               {"after", FieldJson(after, *a.Field, args.ShowSecrets)},
                               {"changed", FieldValue(before, *a.Field) != FieldValue(after, *a.Field)}});
        }
        PrintJson({{"changes", changes}, {"written", written}, {"confirmed", true}});
        return kExitDone;
    }
    TTable table({"Name", "Vorher", "Nachher"});
    for (const TConfigAssignment& a : args.Parsed) {
        table.Add({a.Field->Name, FormatField(before, *a.Field, args.ShowSecrets),
                   FormatField(after, *a.Field, args.ShowSecrets)});
    }
    table.Print();
    PrintMessage(written ? "Die Zentrale hat die Werte übernommen (zurückgelesen und verglichen)."
                         : "Die Werte waren schon so eingestellt; es wurde nichts geschrieben.");
    return kExitDone;
}

} // namespace

void AddStationConfigCommands(CLI::App& station, TToolContext& context) {
    CLI::App* config =
        station.add_subcommand("config", "Einstellungen der Zentrale (Datensätze settings, dcc, security)");
    // Exactly one of show and set has to follow; "config" alone is rejected while parsing.
    config->require_subcommand(1);

    auto show = std::make_shared<TShowArgs>();
    // Carries the result of the check to the handler: ChosenFields fills it, and RunShow reads the
    // same vector later.
    auto chosen = std::make_shared<std::vector<const TConfigField*>>();
    CLI::App* cmd = AddStationCommand(
        *config, context, "show", "Alle Einstellungen der Zentrale (oder die genannten) anzeigen",
        [&context, show, chosen](TStation& s) { return RunShow(context, s, *show, *chosen); },
        [show, chosen] { return ChosenFields(show->Names, *chosen) ? kExitDone : kExitUsage; });
    cmd->add_option("NAME", show->Names,
                    "Einstellungen (z. B. settings.channel_count) oder Datensätze (dcc)");
    cmd->add_flag("--show-secrets", show->ShowSecrets, "Geheime Werte (security.code) im Klartext zeigen");

    auto set = std::make_shared<TSetArgs>();
    cmd = AddStationCommand(
        *config, context, "set",
        "Einstellungen ändern: nur die genannten Felder, danach zurückgelesen und verglichen",
        [&context, set](TStation& s) { return RunSet(context, s, *set); },
        [set] {
            // Runs before the station is opened, so one malformed assignment stops the command
            // before any other has been applied. Parsed is filled here for RunSet.
            std::string error;
            if (!ParseAssignments(set->Assignments, set->Parsed, error)) {
                PrintError(error);
                return kExitUsage;
            }
            return kExitDone;
        });
    // Collects any number of assignments into one list, so several fields of a record are changed
    // with a single write.
    cmd->add_option("EINSTELLUNG", set->Assignments,
                    "NAME=WERT, z. B. settings.channel_count=12 dcc.bit_verify_to_one=ja")
        ->type_name("NAME=WERT");
    cmd->add_flag("--show-secrets", set->ShowSecrets, "Geheime Werte in der Ausgabe im Klartext zeigen");
}

} // namespace tandrel::tool
