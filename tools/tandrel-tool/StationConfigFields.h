// The station's three EEPROM records (settings, DCC settings, security) field by field, under the names
// the command line uses (settings.xxx, dcc.xxx, security.xxx): where each lies in its record, its kind
// (number, yes/no, enumeration by name, read-only bytes), its range, and how it is parsed and shown.
// A change writes only the bytes of the fields named; everything else of the record stays as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/VSM_ConfigTypes.h"

namespace tandrel::tool {

enum class TConfigRecord { Settings, DCC, Security };
inline constexpr TConfigRecord kConfigRecords[] = {TConfigRecord::Settings, TConfigRecord::DCC,
                                                   TConfigRecord::Security};

// "settings", "dcc", "security".
const char* RecordName(TConfigRecord record);

// The three records as read from the station.
struct TStationRecords {
    device::TEEPromSettings Settings{};
    device::TEEPromDCCSettings DCC{};
    device::TEEPromSecurity Security{};
};

// The bytes of one record inside records.
uint8_t* RecordBytes(TStationRecords& records, TConfigRecord record);
const uint8_t* RecordBytes(const TStationRecords& records, TConfigRecord record);
size_t RecordSize(TConfigRecord record);

enum class TFieldKind {
    Number,  // unsigned, 1 or 2 bytes little-endian
    Boolean, // one byte, 0 = no, anything else = yes (written as 0 or 1)
    Enum,    // one byte with named values
    Bytes,   // read-only bytes passed through unchanged
};

struct TEnumName {
    uint8_t Value;
    const char* Name;  // the name shown and accepted
    const char* Alias; // also accepted (the identifier of the enumeration)
};

struct TConfigField {
    TConfigField(const char* aName, const char* aLabel, TConfigRecord aRecord, size_t aOffset, size_t aSize,
                 TFieldKind aKind, std::vector<TEnumName> aNames = {}, bool aSecret = false)
        : Name(aName), Label(aLabel), Record(aRecord), Offset(aOffset), Size(aSize), Kind(aKind),
          Names(std::move(aNames)), Secret(aSecret) {}

    const char* Name;  // "settings.channel_count"
    const char* Label; // German, for the table
    TConfigRecord Record;
    size_t Offset;
    size_t Size;
    TFieldKind Kind;
    std::vector<TEnumName> Names; // Enum only
    bool Secret;                  // masked unless asked for (--show-secrets)

    // The part after the record name ("channel_count"), the JSON key.
    std::string Key() const;
    uint64_t Max() const { return Size >= 2 ? 0xFFFF : 0xFF; }
};

// Every field, record by record in record order.
const std::vector<TConfigField>& ConfigFields();
// The field of that name (case-insensitive), or nullptr.
const TConfigField* FindConfigField(std::string_view name);
// " Meinten Sie 'x'?" for the field or record name nearest to a name that is none, or empty.
std::string ConfigNameHint(const std::string& name);

// The field's value as it lies in records (Bytes: not a number, 0).
uint64_t FieldValue(const TStationRecords& records, const TConfigField& field);
// Stores value into the field's bytes only.
void SetFieldValue(TStationRecords& records, const TConfigField& field, uint64_t value);

// Parses text for the field: numbers in range (decimal or 0x), yes/no, enumeration names; Bytes fields
// are refused. False with a German message naming the field and what it takes.
bool ParseFieldValue(const TConfigField& field, std::string_view text, uint64_t& value, std::string& Error);

// The value as shown in a table; a secret as "****" unless showSecrets.
std::string FormatField(const TStationRecords& records, const TConfigField& field, bool showSecrets);
std::string FormatFieldValue(const TConfigField& field, uint64_t value, bool showSecrets);
// The value for JSON: a number, true/false, the enumeration's name ("unknown (N)" when it has none), a
// hex string for Bytes; a secret as null unless showSecrets.
nlohmann::json FieldJson(const TStationRecords& records, const TConfigField& field, bool showSecrets);
nlohmann::json FieldValueJson(const TConfigField& field, uint64_t value, bool showSecrets);

// One NAME=VALUE of "config set", checked.
struct TConfigAssignment {
    const TConfigField* Field = nullptr;
    uint64_t Value = 0;
};

// Parses every NAME=VALUE; false with Error at the first that is malformed, names an unknown or
// read-only field, has a bad value, or names a field a second time.
bool ParseAssignments(const std::vector<std::string>& texts, std::vector<TConfigAssignment>& assignments,
                      std::string& Error);

} // namespace tandrel::tool
