/*
 * Describes the station's three EEPROM records in one table and reads, writes, parses and shows a
 * field by the offset, size and kind in its entry. ParseAssignments splits each NAME=WERT text,
 * finds the entry and lets ParseFieldValue check the value; SetFieldValue can then store the
 * result in the record's bytes. In the other direction FieldValue fetches the number that
 * FormatField and FieldJson turn into text or JSON. Entries are passed on by pointer and compared
 * by address, so they all have to come from the one static table.
 */
#include "tools/tandrel-tool/StationConfigFields.h"

#include "tools/tandrel-tool/Suggestions.h"

#include <cctype>
#include <cstddef>

#include "tools/tandrel-tool/Numbers.h"

namespace tandrel::tool {

namespace {

using device::TEEPromDCCSettings;
using device::TEEPromSecurity;
using device::TEEPromSettings;
using TKind = TFieldKind;
constexpr auto S = TConfigRecord::Settings;
constexpr auto D = TConfigRecord::DCC;
constexpr auto X = TConfigRecord::Security;

// The cast matters: std::tolower is undefined for negative values, which the bytes of an umlaut
// become where char is signed.
std::string Lower(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Built at the first call and kept until the program ends, so pointers to its entries stay valid.
// Names must be written in lower case, because FindConfigField lowercases only the name it looks
// for. The size is given by hand next to offsetof and must match the member's, since FieldValue
// and SetFieldValue touch exactly that many bytes.
const std::vector<TConfigField>& Table() {
    static const std::vector<TConfigField> fields = {
        {"settings.default_speed_steps",
         "Fahrstufen (Standard)",
         S,
         offsetof(TEEPromSettings, DefaultSpeedSteps),
         1,
         TKind::Enum,
         {{device::ss14, "14", "ss14"}, {device::ss28, "28", "ss28"}, {device::ss128, "128", "ss128"}}},
        {"settings.enable_railcom", "RailCom eingeschaltet", S, offsetof(TEEPromSettings, EnableRailCom), 1,
         TKind::Boolean},
        {"settings.enable_bit_modify_on_long_address", "Bit-Änderung bei langer Adresse", S,
         offsetof(TEEPromSettings, EnableBitModifyOnLongAddress), 1, TKind::Boolean},
        {"settings.key_stop_mode",
         "Stopp-Taste",
         S,
         offsetof(TEEPromSettings, KeyStopMode),
         1,
         TKind::Enum,
         {{device::ksmTrackPowerToggle, "track-power-toggle", "ksmTrackPowerToggle"},
          {device::ksmEmergencyStopToggle, "emergency-stop-toggle", "ksmEmergencyStopToggle"}}},
        {"settings.programming_type",
         "Programmierart",
         S,
         offsetof(TEEPromSettings, ProgrammingType),
         1,
         TKind::Enum,
         {{device::ptNothing, "nothing", "ptNothing"},
          {device::ptBitOnly, "bit-only", "ptBitOnly"},
          {device::ptByteOnly, "byte-only", "ptByteOnly"},
          {device::ptBoth, "both", "ptBoth"}}},
        {"settings.wireless_lost_mode",
         "Bei Funkverlust",
         S,
         offsetof(TEEPromSettings, WirelessLostMode),
         1,
         TKind::Enum,
         {{device::wlmTrackPowerOff, "track-power-off", "wlmTrackPowerOff"},
          {device::wlmEmergencyStop, "emergency-stop", "wlmEmergencyStop"},
          {device::wlmNothing, "nothing", "wlmNothing"}}},
        {"settings.wireless_lost_time", "Zeit bis Funkverlust", S,
         offsetof(TEEPromSettings, WirelessLostTime), 1, TKind::Number},
        {"settings.channel_count", "Anzahl Funkkanäle", S, offsetof(TEEPromSettings, ChannelCount), 1,
         TKind::Number},
        {"settings.reserved", "Reserviert (nur lesbar)", S, offsetof(TEEPromSettings, Reserved), 8,
         TKind::Bytes},
        {"dcc.startup_reset_package_count", "Reset-Pakete beim Start", D,
         offsetof(TEEPromDCCSettings, StartupResetPackageCount), 1, TKind::Number},
        {"dcc.continue_reset_package_count", "Reset-Pakete zwischen Befehlen", D,
         offsetof(TEEPromDCCSettings, ContinueResetPackageCount), 1, TKind::Number},
        {"dcc.program_package_count", "Programmierpakete", D,
         offsetof(TEEPromDCCSettings, ProgramPackageCount), 1, TKind::Number},
        {"dcc.bit_verify_to_one", "Bit-Prüfung auf 1", D, offsetof(TEEPromDCCSettings, BitVerifyToOne), 1,
         TKind::Boolean},
        {"dcc.external_scd_increment", "Externes SCD-Inkrement", D,
         offsetof(TEEPromDCCSettings, ExternalSCDIncrement), 1, TKind::Number},
        {"dcc.internal_scd_increment", "Internes SCD-Inkrement", D,
         offsetof(TEEPromDCCSettings, InternalSCDIncrement), 1, TKind::Number},
        {"dcc.external_scd_limit", "Externes SCD-Limit", D, offsetof(TEEPromDCCSettings, ExternalSCDLimit), 2,
         TKind::Number},
        {"dcc.internal_scd_limit", "Internes SCD-Limit", D, offsetof(TEEPromDCCSettings, InternalSCDLimit), 2,
         TKind::Number},
        {"dcc.programming_scd_limit", "SCD-Limit beim Programmieren", D,
         offsetof(TEEPromDCCSettings, ProgrammingSCDLimit), 2, TKind::Number},
        {"security.max_working_temperature", "Höchste Betriebstemperatur", X,
         offsetof(TEEPromSecurity, MaxWorkingTemperature), 2, TKind::Number},
        {"security.cooling_temperature", "Abkühltemperatur", X, offsetof(TEEPromSecurity, CoolingTemperature),
         2, TKind::Number},
        {"security.high_current_limit", "Hochstrom-Grenze", X, offsetof(TEEPromSecurity, HighCurrentLimit), 2,
         TKind::Number},
        {"security.use_for_production", "Für die Fertigung", X, offsetof(TEEPromSecurity, UseForProduction),
         1, TKind::Boolean},
        // The station's access code: shown only when asked for, like a PIN.
        {"security.code", "Code", X, offsetof(TEEPromSecurity, Code), 1, TKind::Number, {}, true},
    };
    return fields;
}

// The same text for whatever value, so the mask does not even give away the number of digits.
constexpr const char* kMasked = "****";

// High half first and no separators: the bytes 0x0A 0xFF become "0AFF".
std::string HexBytes(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Lists only the names, though ParseFieldValue takes the aliases too; for the speed steps this
// gives "14, 28, 128".
std::string EnumChoices(const TConfigField& field) {
    std::string out;
    for (const TEnumName& n : field.Names) {
        out += (out.empty() ? "" : ", ") + std::string(n.Name);
    }
    return out;
}

} // namespace

// The switch has no default, so a compiler that checks enumerations can point out a record added
// later. Until it gets a case, such a record would be treated as security, here as in RecordBytes
// and RecordSize.
const char* RecordName(TConfigRecord record) {
    switch (record) {
    case TConfigRecord::Settings:
        return "settings";
    case TConfigRecord::DCC:
        return "dcc";
    case TConfigRecord::Security:
        break;
    }
    return "security";
}

// Leaves the choice of the record to the const overload. Casting const away again is allowed
// because records came in as non-const.
uint8_t* RecordBytes(TStationRecords& records, TConfigRecord record) {
    return const_cast<uint8_t*>(RecordBytes(static_cast<const TStationRecords&>(records), record));
}

// Byte pointers may alias an object of another type, which lets a field be reached by its offset.
// The pointer leads into records itself, not to a copy, and is valid only as long as records
// lives.
const uint8_t* RecordBytes(const TStationRecords& records, TConfigRecord record) {
    switch (record) {
    case TConfigRecord::Settings:
        return reinterpret_cast<const uint8_t*>(&records.Settings);
    case TConfigRecord::DCC:
        return reinterpret_cast<const uint8_t*>(&records.DCC);
    case TConfigRecord::Security:
        break;
    }
    return reinterpret_cast<const uint8_t*>(&records.Security);
}

size_t RecordSize(TConfigRecord record) {
    switch (record) {
    case TConfigRecord::Settings:
        return sizeof(TEEPromSettings);
    case TConfigRecord::DCC:
        return sizeof(TEEPromDCCSettings);
    case TConfigRecord::Security:
        break;
    }
    return sizeof(TEEPromSecurity);
}

// For a name without a dot, find returns npos and npos + 1 wraps to 0, so the whole name is the
// key.
std::string TConfigField::Key() const {
    const std::string_view name(Name);
    return std::string(name.substr(name.find('.') + 1));
}

const std::vector<TConfigField>& ConfigFields() {
    return Table();
}

// Record names are candidates besides the field names, so a mistyped record can get a hint as
// well.
std::string ConfigNameHint(const std::string& name) {
    std::vector<std::string> names;
    for (const TConfigRecord record : kConfigRecords) {
        names.emplace_back(RecordName(record));
    }
    for (const TConfigField& f : ConfigFields()) {
        names.emplace_back(f.Name);
    }
    return DidYouMean(name, names);
}

// Compares the whole name including the record part; "channel_count" alone is not found. The
// result belongs to the static table and must not be freed.
const TConfigField* FindConfigField(std::string_view name) {
    const std::string wanted = Lower(name);
    for (const TConfigField& f : Table()) {
        if (wanted == f.Name) {
            return &f;
        }
    }
    return nullptr;
}

// Returns the raw number, so a Boolean byte of 5 comes back as 5; FormatFieldValue and
// FieldValueJson take every non-zero value as yes.
uint64_t FieldValue(const TStationRecords& records, const TConfigField& field) {
    if (field.Kind == TFieldKind::Bytes) {
        return 0;
    }
    const uint8_t* p = RecordBytes(records, field.Record) + field.Offset;
    uint64_t value = 0;
    // Runs from the highest byte down, which makes the result independent of the host's byte
    // order: 0x34 0x12 gives first 0x12, then 0x1234. The test happens before the decrement, so
    // the unsigned index ends cleanly after byte 0.
    for (size_t i = field.Size; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The reverse of FieldValue: 0x1234 in a two-byte field is stored as 0x34 0x12. Bits beyond the
// field's size are cut off without notice, so value should have passed ParseFieldValue first.
void SetFieldValue(TStationRecords& records, const TConfigField& field, uint64_t value) {
    if (field.Kind == TFieldKind::Bytes) {
        return;
    }
    uint8_t* p = RecordBytes(records, field.Record) + field.Offset;
    for (size_t i = 0; i < field.Size; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// When a Bytes, Boolean or Enum field refuses the text, value keeps what it held before; only
// Error is set.
bool ParseFieldValue(const TConfigField& field, std::string_view text, uint64_t& value, std::string& Error) {
    switch (field.Kind) {
    case TFieldKind::Bytes:
        Error = std::string(field.Name) + " kann nicht geändert werden (die Zentrale hält diese Bytes frei).";
        return false;
    case TFieldKind::Boolean:
        if (const std::optional<bool> yes = ParseYesNo(text)) {
            value = *yes ? 1 : 0;
            return true;
        }
        Error = std::string(field.Name) + ": '" + std::string(text) +
                "' ist kein Wert für ja oder nein (ja/nein, yes/no)";
        return false;
    case TFieldKind::Enum: {
        const std::string wanted = Lower(text);
        for (const TEnumName& n : field.Names) {
            // Both sides are lowercased because the aliases contain capitals:
            // "KSMTRACKPOWERTOGGLE" matches ksmTrackPowerToggle only this way.
            if (wanted == Lower(n.Name) || wanted == Lower(n.Alias)) {
                value = n.Value;
                return true;
            }
        }
        Error = std::string(field.Name) + ": '" + std::string(text) +
                "' ist kein gültiger Wert (erlaubt: " + EnumChoices(field) + ")";
        return false;
    }
    case TFieldKind::Number:
        break;
    }
    // The upper bound follows from the field's width, 255 for one byte and 65535 for two, so
    // SetFieldValue has nothing to cut off.
    return ParseNumberInRange(text, 0, field.Max(), field.Name, value, Error);
}

// The secret is checked before the kind, so none of the branches below can reveal it.
std::string FormatFieldValue(const TConfigField& field, uint64_t value, bool showSecrets) {
    if (field.Secret && !showSecrets) {
        return kMasked;
    }
    switch (field.Kind) {
    case TFieldKind::Boolean:
        return value != 0 ? "ja" : "nein";
    case TFieldKind::Enum:
        for (const TEnumName& n : field.Names) {
            if (n.Value == value) {
                return n.Name;
            }
        }
        // A station can hold a byte that the table has no name for; its number is shown, so 7 as
        // speed steps reads "unbekannt (7)".
        return "unbekannt (" + std::to_string(value) + ")";
    case TFieldKind::Number:
    case TFieldKind::Bytes:
        break;
    }
    return std::to_string(value);
}

// Bytes fields have to be taken from the record directly, because FieldValue gives 0 for them.
std::string FormatField(const TStationRecords& records, const TConfigField& field, bool showSecrets) {
    if (field.Kind == TFieldKind::Bytes) {
        return HexBytes(RecordBytes(records, field.Record) + field.Offset, field.Size);
    }
    return FormatFieldValue(field, FieldValue(records, field), showSecrets);
}

nlohmann::json FieldValueJson(const TConfigField& field, uint64_t value, bool showSecrets) {
    if (field.Secret && !showSecrets) {
        // A null pointer becomes JSON null, so the key can stay in the output while its value is
        // withheld.
        return nullptr;
    }
    switch (field.Kind) {
    case TFieldKind::Boolean:
        return value != 0;
    case TFieldKind::Enum:
        for (const TEnumName& n : field.Names) {
            if (n.Value == value) {
                return n.Name;
            }
        }
        // Still a string, so that a script finds one type under the key: a value without a name.
        return "unknown (" + std::to_string(value) + ")";
    case TFieldKind::Number:
    case TFieldKind::Bytes:
        break;
    }
    return value;
}

nlohmann::json FieldJson(const TStationRecords& records, const TConfigField& field, bool showSecrets) {
    if (field.Kind == TFieldKind::Bytes) {
        return HexBytes(RecordBytes(records, field.Record) + field.Offset, field.Size);
    }
    return FieldValueJson(field, FieldValue(records, field), showSecrets);
}

// Stops at the first bad text. The assignments parsed before it remain in the vector, so it may be
// used only after a return of true.
bool ParseAssignments(const std::vector<std::string>& texts, std::vector<TConfigAssignment>& assignments,
                      std::string& Error) {
    assignments.clear();
    if (texts.empty()) {
        Error = "Mindestens eine Zuweisung NAME=WERT angeben ('station config show' zeigt die Namen).";
        return false;
    }
    for (const std::string& text : texts) {
        // Splits at the first '=', so a further one belongs to the value. An empty name is refused
        // here, an empty value is left to ParseFieldValue.
        const size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) {
            Error = "'" + text + "' ist keine Zuweisung NAME=WERT.";
            return false;
        }
        const std::string name = text.substr(0, eq);
        const TConfigField* field = FindConfigField(name);
        if (field == nullptr) {
            Error = "Unbekannte Einstellung '" + name + "' ('station config show' zeigt die Namen)." +
                    ConfigNameHint(name);
            return false;
        }
        // One entry has one address, so comparing pointers also finds a repetition in other letter
        // case, such as "DCC.bit_verify_to_one" after "dcc.bit_verify_to_one".
        for (const TConfigAssignment& a : assignments) {
            if (a.Field == field) {
                Error = std::string(field->Name) + " wurde mehrfach angegeben.";
                return false;
            }
        }
        TConfigAssignment a;
        a.Field = field;
        if (!ParseFieldValue(*field, std::string_view(text).substr(eq + 1), a.Value, Error)) {
            return false;
        }
        assignments.push_back(a);
    }
    return true;
}

} // namespace tandrel::tool
