/*
 * Turns a component's properties into a tagged byte stream and back, and keeps the owner lists
 * that decide deletion. WriteComponent and ReadComponent drive the work: each wraps the stream in
 * a filer and passes it to the virtual property methods, so derived classes add their data without
 * knowing the framing. One DefineProperties serves both directions, since the writer uses just the
 * writing callback and the reader just the reading one. Filer and callbacks share the stream's
 * position, so a reading callback must take exactly the bytes its counterpart wrote, or the next
 * name is read from the wrong place.
 */
#include "containers/Component.h"
#include "containers/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tandrel::containers {

namespace {

// Shifts the bytes out of the unsigned form, lowest first, so the result does not depend on the
// machine's byte order. As int16_t, -2 becomes 0xFFFE and is written FE FF.
template <typename T>
void PutLE(TStream& s, T value) {
    uint8_t bytes[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    }
    s.WriteBuffer(bytes, sizeof(T));
}

template <typename T>
T GetLE(TStream& s) {
    uint8_t bytes[sizeof(T)];
    s.ReadBuffer(bytes, sizeof(T));
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The cast before the shift widens the byte first: an int64_t value needs shifts up to 56,
        // more than an int holds. The final cast to T brings back the sign, so FE FF gives 0xFFFE
        // and then -2.
        u = static_cast<std::make_unsigned_t<T>>(u |
                                                 (static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i)));
    }
    return static_cast<T>(u);
}

// A length taken from the stream must fit into what the stream still holds.
size_t CheckedLength(TStream& s, uint64_t count, uint64_t unit) {
    // Dividing what remains, rather than multiplying count, cannot overflow. With 5 bytes left and
    // a unit of 2, 5 / 2 gives 2, so a count of 3 is refused before memory is allocated for it.
    if (count > s.Remaining() / unit) {
        throw EReadError("Stream read error: a length of " + std::to_string(count) +
                         " runs past the end of the data");
    }
    return static_cast<size_t>(count);
}

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

} // namespace

// ---- TWriter

void TWriter::DefineProperty(const std::string& Name, const TReaderProc&, const TWriterProc& WriteData,
                             bool HasData) {
    // Without data not even the name is written, so a reader finds no such property and leaves the
    // member as it was.
    if (HasData && WriteData) {
        WritePropName(Name);
        WriteData(*this);
    }
}

void TWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&, const TStreamProc& WriteData,
                                   bool HasData) {
    if (HasData && WriteData) {
        WritePropName(Name);
        WriteData(fStream);
    }
}

void TWriter::WriteSignature() {
    fStream.WriteBuffer(kSignature, sizeof kSignature);
}

void TWriter::WriteStr(std::string_view aShort) {
    // Checked before the cast to one byte: 256 would become 0, which reads back as an empty
    // string, and an empty name ends the property list.
    if (aShort.size() > 255) {
        throw EWriteError("Stream write error: a name longer than 255 bytes");
    }
    uint8_t n = static_cast<uint8_t>(aShort.size());
    fStream.WriteBuffer(&n, 1);
    fStream.WriteBuffer(aShort.data(), aShort.size());
}

void TWriter::WriteValue(TValueType aType) {
    uint8_t b = static_cast<uint8_t>(aType);
    fStream.WriteBuffer(&b, 1);
}

// Tries the ranges from narrow to wide and writes the type byte first. 127 takes vaInt8 and one
// byte; 128 no longer fits and goes out as type 3 followed by 80 00.
void TWriter::WriteInteger(int64_t aValue) {
    if (aValue >= std::numeric_limits<int8_t>::min() && aValue <= std::numeric_limits<int8_t>::max()) {
        WriteValue(TValueType::vaInt8);
        PutLE<int8_t>(fStream, static_cast<int8_t>(aValue));
    } else if (aValue >= std::numeric_limits<int16_t>::min() &&
               aValue <= std::numeric_limits<int16_t>::max()) {
        WriteValue(TValueType::vaInt16);
        PutLE<int16_t>(fStream, static_cast<int16_t>(aValue));
    } else if (aValue >= std::numeric_limits<int32_t>::min() &&
               aValue <= std::numeric_limits<int32_t>::max()) {
        WriteValue(TValueType::vaInt32);
        PutLE<int32_t>(fStream, static_cast<int32_t>(aValue));
    } else {
        WriteValue(TValueType::vaInt64);
        PutLE<int64_t>(fStream, aValue);
    }
}

void TWriter::WriteBoolean(bool aValue) {
    WriteValue(aValue ? TValueType::vaTrue : TValueType::vaFalse);
}

void TWriter::WriteIdent(std::string_view aIdent) {
    WriteValue(TValueType::vaIdent);
    WriteStr(aIdent);
}

void TWriter::WriteString(std::u16string_view aText) {
    bool narrow = std::all_of(aText.begin(), aText.end(), [](char16_t c) { return c < 256; });
    if (narrow) {
        std::string bytes(aText.size(), '\0');
        std::transform(aText.begin(), aText.end(), bytes.begin(),
                       [](char16_t c) { return static_cast<char>(static_cast<uint8_t>(c)); });
        WriteByteString(bytes);
        return;
    }
    if (aText.size() > std::numeric_limits<uint32_t>::max()) {
        throw EWriteError("Stream write error: text too long");
    }
    WriteValue(TValueType::vaWString);
    PutLE<uint32_t>(fStream, static_cast<uint32_t>(aText.size()));
    for (char16_t c : aText) {
        PutLE<uint16_t>(fStream, static_cast<uint16_t>(c));
    }
}

void TWriter::WriteByteString(std::string_view aBytes) {
    if (aBytes.size() <= 255) {
        WriteValue(TValueType::vaString);
        WriteStr(aBytes);
        return;
    }
    if (aBytes.size() > std::numeric_limits<uint32_t>::max()) {
        throw EWriteError("Stream write error: text too long");
    }
    WriteValue(TValueType::vaLString);
    PutLE<uint32_t>(fStream, static_cast<uint32_t>(aBytes.size()));
    fStream.WriteBuffer(aBytes.data(), aBytes.size());
}

// ---- TReader

void TReader::DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc&, bool) {
    // fHandled lets the first matching definition win and stops later ones from reading a value
    // that has already been taken.
    if (!fHandled && ReadData && SameText(Name, fPropName)) {
        fHandled = true;
        ReadData(*this);
    }
}

void TReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc&,
                                   bool) {
    if (!fHandled && ReadData && SameText(Name, fPropName)) {
        fHandled = true;
        ReadData(fStream);
    }
}

// Must come before each DefineProperties call on a reader: a flag left set from the previous
// property would make the definitions skip, and the new value would stay unread.
void TReader::BeginProperty(const std::string& aName) {
    fPropName = aName;
    fHandled = false;
}

uint8_t TReader::ReadByte() {
    uint8_t b = 0;
    fStream.ReadBuffer(&b, 1);
    return b;
}

void TReader::ReadSignature() {
    char sig[4] = {};
    fStream.ReadBuffer(sig, sizeof sig);
    if (std::memcmp(sig, kSignature, sizeof sig) != 0) {
        throw EReadError("Invalid stream format");
    }
}

std::string TReader::ReadStr() {
    uint8_t n = ReadByte();
    std::string s(n, '\0');
    fStream.ReadBuffer(s.data(), n);
    return s;
}

TValueType TReader::ReadValue() {
    return static_cast<TValueType>(ReadByte());
}

TValueType TReader::NextValue() {
    TValueType t = ReadValue();
    // Stepping back one byte undoes ReadValue, so this needs a stream whose position can be set.
    fStream.SetPosition(fStream.Position() - 1);
    return t;
}

// Takes whichever width the writer chose and sign-extends it to 64 bits: the vaInt8 byte FE gives
// -2. Range checks for narrower members are left to the caller.
int64_t TReader::ReadInteger() {
    switch (ReadValue()) {
    case TValueType::vaInt8:
        return GetLE<int8_t>(fStream);
    case TValueType::vaInt16:
        return GetLE<int16_t>(fStream);
    case TValueType::vaInt32:
        return GetLE<int32_t>(fStream);
    case TValueType::vaInt64:
        return GetLE<int64_t>(fStream);
    default:
        throw EReadError("Invalid property value: an integer expected");
    }
}

bool TReader::ReadBoolean() {
    switch (ReadValue()) {
    case TValueType::vaTrue:
        return true;
    case TValueType::vaFalse:
        return false;
    default:
        throw EReadError("Invalid property value: a Boolean expected");
    }
}

std::string TReader::ReadIdent() {
    if (ReadValue() != TValueType::vaIdent) {
        throw EReadError("Invalid property value: an identifier expected");
    }
    return ReadStr();
}

std::string TReader::ReadByteString() {
    switch (ReadValue()) {
    case TValueType::vaString:
        return ReadStr();
    case TValueType::vaLString: {
        size_t n = CheckedLength(fStream, GetLE<uint32_t>(fStream), 1);
        std::string s(n, '\0');
        fStream.ReadBuffer(s.data(), n);
        return s;
    }
    default:
        throw EReadError("Invalid property value: a string expected");
    }
}

std::u16string TReader::ReadString() {
    if (NextValue() != TValueType::vaWString) {
        std::string bytes = ReadByteString();
        std::u16string out(bytes.size(), u'\0');
        // Going through unsigned char keeps bytes from 80 up positive: E4 becomes U+00E4, not
        // U+FFE4 as sign extension would give.
        std::transform(bytes.begin(), bytes.end(), out.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        return out;
    }
    ReadValue();
    size_t n = CheckedLength(fStream, GetLE<uint32_t>(fStream), 2);
    std::u16string out(n, u'\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char16_t>(GetLE<uint16_t>(fStream));
    }
    return out;
}

void TReader::ReadListBegin() {
    if (ReadValue() != TValueType::vaList) {
        throw EReadError("Invalid property value: a list expected");
    }
}

bool TReader::EndOfList() {
    return NextValue() == TValueType::vaNull;
}

void TReader::ReadListEnd() {
    if (ReadValue() != TValueType::vaNull) {
        throw EReadError("Invalid property value: end of list expected");
    }
}

void TReader::SkipValue() {
    switch (NextValue()) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
        ReadValue();
        return;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
        ReadInteger();
        return;
    case TValueType::vaIdent:
        ReadIdent();
        return;
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaWString:
        ReadString();
        return;
    case TValueType::vaList:
        ReadValue();
        while (!EndOfList()) {
            SkipValue();
        }
        ReadListEnd();
        return;
    default:
        // An unknown type has no known length, so the start of the next value cannot be found.
        throw EReadError("Invalid property value: unknown value type");
    }
}

// ---- TComponent

TComponent::TComponent(TComponent* aOwner) : fOwner(aOwner) {
    if (fOwner != nullptr) {
        fOwner->fComponents.push_back(this);
    }
}

TComponent::~TComponent() {
    // Owned components go first, the last one added first; each is detached before its deletion so
    // that it does not search this list again.
    while (!fComponents.empty()) {
        TComponent* child = fComponents.back();
        fComponents.pop_back();
        child->fOwner = nullptr;
        delete child;
    }
    // Reached with an owner only when this component is deleted directly; the owner's own loop
    // clears fOwner first. Without the removal the owner would later delete it a second time.
    if (fOwner != nullptr) {
        auto& siblings = fOwner->fComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount()) {
        return nullptr;
    }
    return fComponents[static_cast<size_t>(Index)];
}

void TComponent::WriteProperties(TWriter&) {}

bool TComponent::ReadProperty(const std::string&, TReader&) {
    return false;
}

void TComponent::DefineProperties(TFiler&) {}

void TComponent::WriteComponent(TStream& Stream) {
    TWriter writer(Stream);
    writer.WriteSignature();
    writer.WriteStr(ClassName());
    writer.WriteStr("");
    WriteProperties(writer);
    DefineProperties(writer);
    writer.WriteStr(""); // end of the properties
    writer.WriteStr(""); // no child components
}

void TComponent::ReadComponent(TStream& Stream) {
    TReader reader(Stream);
    reader.ReadSignature();
    std::string className = reader.ReadStr();
    if (!SameText(className, ClassName())) {
        throw EReadError("Invalid stream format: " + className + " where " + ClassName() + " was expected");
    }
    reader.ReadStr(); // the component's name, not kept
    // Clears csLoading on every way out, including an exception from a property. Values already
    // read by then stay in the component; nothing is rolled back.
    struct TLoadingFlag {
        unsigned& state;
        explicit TLoadingFlag(unsigned& s) : state(s) { state |= csLoading; }
        ~TLoadingFlag() { state &= ~static_cast<unsigned>(csLoading); }
    };
    {
        TLoadingFlag loading(fComponentState);
        for (;;) {
            std::string name = reader.ReadStr();
            if (name.empty()) {
                break;
            }
            // A true result means the value has been consumed and the stream stands at the next
            // name. Names that the published properties refuse go on to the custom definitions.
            if (ReadProperty(name, reader)) {
                continue;
            }
            reader.BeginProperty(name);
            DefineProperties(reader);
            // An unknown name is an error and is not skipped: a binary property carries no type
            // byte, so SkipValue could not tell where it ends.
            if (!reader.PropertyHandled()) {
                throw EReadError("Property " + name + " does not exist");
            }
        }
        if (!reader.ReadStr().empty()) {
            throw EReadError("Invalid stream format: child components are not supported");
        }
    }
    // Called after the inner block has closed, so Loaded runs with csLoading already cleared, and
    // not at all when reading failed.
    Loaded();
}

} // namespace tandrel::containers
