// The component base of the containers: the owner relation and streaming of a component's
// properties over a TStream (no Qt).
//
// Ownership. A component created with an owner is released by that owner's destructor (the last
// added first); such components must be allocated with new. Deleting an owned component yourself is
// fine: it leaves its owner's list first. A component without an owner belongs to whoever created it.
//
// Stream format (little-endian), written by WriteComponent and read back by ReadComponent:
//   "TPF0"  class name (short string)  component name (short string, empty here)
//   properties: name (short string) followed by a value, the published properties first, then the
//               custom ones of DefineProperties
//   0       end of the properties
//   0       end of the (always empty) list of child components
// A short string is a length byte and that many bytes. A value starts with a value-type byte:
//   0 vaNull (also: end of a list)   1 vaList (start of a list: values follow until vaNull)
//   2 vaInt8 (1 byte)   3 vaInt16 (2)   4 vaInt32 (4)   19 vaInt64 (8)
//   6 vaString (length byte + Latin-1 bytes)   12 vaLString (uint32 length + Latin-1 bytes)
//   18 vaWString (uint32 count of 16-bit characters + UTF-16 LE)
//   7 vaIdent (short string: an enumeration value)   8 vaFalse   9 vaTrue
// A binary property (DefineBinaryProperty) has no value-type byte: its writer's bytes follow the
// name directly and its reader must consume exactly them.
// Every length read from a stream is checked against the bytes the stream still holds; a malformed
// stream raises EReadError and never makes the reader step outside the data.
#pragma once

#include "containers/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::containers {

class TReader;
class TWriter;

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0, // the component is being read from a stream
};

enum class TValueType : uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaLString = 12,
    vaWString = 18,
    vaInt64 = 19,
};

// What DefineProperties sees: on writing a TWriter, on reading a TReader.
class TFiler {
public:
    using TReaderProc = std::function<void(TReader&)>;
    using TWriterProc = std::function<void(TWriter&)>;
    using TStreamProc = std::function<void(TStream&)>;

    virtual ~TFiler() = default;
    // A property whose value is written and read through the value types above.
    virtual void DefineProperty(const std::string& Name, const TReaderProc& ReadData,
                                const TWriterProc& WriteData, bool HasData) = 0;
    // A property of raw bytes (no value-type byte).
    virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                      const TStreamProc& WriteData, bool HasData) = 0;
};

class TWriter final : public TFiler {
public:
    explicit TWriter(TStream& aStream) : fStream(aStream) {}

    void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                              const TStreamProc& WriteData, bool HasData) override;

    void WriteSignature();
    void WriteStr(std::string_view aShort); // short string; raises EWriteError above 255 bytes
    void WritePropName(std::string_view aName) { WriteStr(aName); }
    void WriteValue(TValueType aType);
    void WriteInteger(int64_t aValue); // smallest of vaInt8/16/32/64
    void WriteBoolean(bool aValue);
    void WriteIdent(std::string_view aIdent);
    // Characters below 256 as vaString / vaLString (Latin-1), others as vaWString.
    void WriteString(std::u16string_view aText);
    // Bytes as vaString / vaLString (used for file names, which are byte strings on this platform).
    void WriteByteString(std::string_view aBytes);
    void WriteListBegin() { WriteValue(TValueType::vaList); }
    void WriteListEnd() { WriteValue(TValueType::vaNull); }
    TStream& Stream() { return fStream; }

private:
    TStream& fStream;
};

class TReader final : public TFiler {
public:
    explicit TReader(TStream& aStream) : fStream(aStream) {}

    void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                              const TStreamProc& WriteData, bool HasData) override;

    void ReadSignature();
    std::string ReadStr();
    TValueType ReadValue();
    TValueType NextValue(); // looks at the next value type without taking it
    int64_t ReadInteger();
    bool ReadBoolean();
    std::string ReadIdent();
    std::u16string ReadString();  // vaString, vaLString or vaWString
    std::string ReadByteString(); // vaString or vaLString
    void ReadListBegin();         // raises unless a vaList comes
    bool EndOfList();             // true when vaNull comes next (not taken)
    void ReadListEnd();           // takes the vaNull
    void SkipValue();             // takes one value of any known type
    TStream& Stream() { return fStream; }

    // Used by TComponent::ReadComponent: the property now being read and whether a definition took it.
    void BeginProperty(const std::string& aName);
    bool PropertyHandled() const { return fHandled; }

private:
    uint8_t ReadByte();
    TStream& fStream;
    std::string fPropName;
    bool fHandled = false;
};

class TComponent {
public:
    explicit TComponent(TComponent* aOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return fOwner; }
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    // The owned component at Index, or nullptr outside 0 .. ComponentCount() - 1.
    TComponent* Components(int Index) const;
    unsigned ComponentState() const { return fComponentState; }
    virtual const char* ClassName() const { return "TComponent"; }

    // Writes the component in the stream format above.
    void WriteComponent(TStream& Stream);
    // Reads what WriteComponent wrote into this component (class names must match), with csLoading
    // set meanwhile, then calls Loaded. A malformed stream raises EReadError.
    void ReadComponent(TStream& Stream);

protected:
    // Published properties in order; derived classes call the base first.
    virtual void WriteProperties(TWriter& Writer);
    // Reads the value of a published property; false if the name is not one of them.
    virtual bool ReadProperty(const std::string& Name, TReader& Reader);
    // Custom streamed properties.
    virtual void DefineProperties(TFiler& Filer);
    // After ReadComponent has read all properties.
    virtual void Loaded() {}

private:
    TComponent* fOwner = nullptr;
    std::vector<TComponent*> fComponents;
    unsigned fComponentState = 0;
};

} // namespace tandrel::containers
