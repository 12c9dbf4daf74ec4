// Data containers: a piece of data with its identity (ID, module type, hardware and software version).
// TStringContainer holds text lines, optionally scrambled in memory (Secure); TBinaryContainer holds
// a block of bytes. Both load from a file, from an embedded resource (containers/Resources.h) or from
// a component stream (containers/Component.h).
//
// Characters are 16-bit (char16_t). Files are read as Latin-1 bytes; embedded text honours a
// byte-order mark. Lines end at CR, LF or CR LF.
//
// Failures: a missing file makes Reload return false and changes nothing; a missing resource raises
// EResNotFound; read errors raise EReadError; GetLine outside the lines raises EStringListError.
// Reload, ReloadRes and ReloadFromFile read everything first and change the container only once the
// read has succeeded, so one that raises leaves the container as it was. ReadComponent (a component
// stream) keeps the properties it had read before a malformed part raised EReadError.
//
// Streamed custom properties (after the published ones):
//   "StringList"  vaList, one string value per stored line (scrambled while Secure is on), vaNull.
//   "Data"        raw: uint32 little-endian DataSize, then DataSize bytes.
#pragma once

#include "containers/Component.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::containers {

// The fixed 8-bit mask of the scrambled form.
inline constexpr uint8_t kScrambleMask = 0xA7;

// Each character becomes a random filler (code 32..254) followed by the character with its low 8 bits
// exclusive-or'ed with kScrambleMask; the upper 8 bits pass unchanged. n characters give 2n.
std::u16string ScrambleLine(std::u16string_view aLine);
// Every second character (2nd, 4th, ...) with the mask applied again; a last unpaired one is ignored.
std::u16string UnscrambleLine(std::u16string_view aLine);

// GetLine with a line number outside the list.
class EStringListError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

enum TOpenFile { OpenFileNow };
enum TUpdateFile { UpdateFileNow };

class TContainer : public TComponent {
public:
    uint16_t ID() const { return fID; }
    void SetID(uint16_t aValue) { fID = aValue; }
    uint16_t ModuleType() const { return fModuleType; }
    void SetModuleType(uint16_t aValue) { fModuleType = aValue; }
    uint16_t HardwareVersion() const { return fHardwareVersion; }
    void SetHardwareVersion(uint16_t aValue) { fHardwareVersion = aValue; }
    uint16_t SoftwareVersion() const { return fSoftwareVersion; }
    void SetSoftwareVersion(uint16_t aValue) { fSoftwareVersion = aValue; }
    bool UpdateOnOpen() const { return fUpdateOnOpen; }
    void SetUpdateOnOpen(bool aValue) { fUpdateOnOpen = aValue; }

    const std::string& FileName() const { return fFileName; }
    // Stored only while the container is read from a stream; at run time a write is ignored (Reload
    // is the way to name a file).
    void SetFileName(const std::string& aValue);

    // Design-time actions; there is no designer, so they only read back their single value.
    TOpenFile DoOpenFile() const { return OpenFileNow; }
    TUpdateFile DoUpdateFile() const { return UpdateFileNow; }

    // Loads again from FileName(); false when there is no such file.
    virtual bool ReloadFromFile() = 0;

protected:
    explicit TContainer(TComponent* aOwner) : TComponent(aOwner) {}
    void WriteProperties(TWriter& Writer) override;
    bool ReadProperty(const std::string& Name, TReader& Reader) override;
    // Reload helpers: the name becomes FileName().
    void AssignFileName(const std::string& aFileName) { fFileName = aFileName; }

private:
    bool fUpdateOnOpen = false;
    std::string fFileName;
    uint16_t fID = 0;
    uint16_t fModuleType = 0;
    uint16_t fHardwareVersion = 0;
    uint16_t fSoftwareVersion = 0;
};

class TStringContainer : public TContainer {
public:
    // Empty, Secure on.
    explicit TStringContainer(TComponent* aOwner = nullptr);
    ~TStringContainer() override;
    const char* ClassName() const override { return "TStringContainer"; }

    // Loads a text file (Latin-1 bytes). False if there is no such regular file; nothing changes then.
    bool Reload(const std::string& aFileName, uint16_t aSoftwareVersion);
    // Loads an embedded resource; raises EResNotFound when there is none of that name. FileName stays.
    bool ReloadRes(std::string_view aResName, uint16_t aSoftwareVersion);
    // As Reload with FileName(); FileName and SoftwareVersion stay.
    bool ReloadFromFile() override;

    void ClearLines() { fStringList.clear(); }
    // The line in the clear; raises EStringListError outside 0 .. LineCount() - 1.
    std::u16string GetLine(int32_t Line) const;
    // Appends the line (scrambled while Secure is on).
    void AddLine(std::u16string_view Line);
    int32_t LineCount() const { return static_cast<int32_t>(fStringList.size()); }

    bool Secure() const { return fSecure; }
    // Converts every stored line to the new form, except while reading from a stream (the stream's
    // lines already are in the form its Secure value says).
    void SetSecure(bool aValue);

    // The lines as stored (scrambled while Secure is on).
    const std::vector<std::u16string>& StringList() const { return fStringList; }

protected:
    void WriteProperties(TWriter& Writer) override;
    bool ReadProperty(const std::string& Name, TReader& Reader) override;
    void DefineProperties(TFiler& Filer) override;

private:
    bool LoadFile(const std::string& aFileName);
    void Assign(std::vector<std::u16string> aLines);

    std::vector<std::u16string> fStringList;
    bool fSecure = true;
};

class TBinaryContainer : public TContainer {
public:
    // No data, DataSize 0.
    explicit TBinaryContainer(TComponent* aOwner = nullptr);
    ~TBinaryContainer() override;
    const char* ClassName() const override { return "TBinaryContainer"; }

    // Loads an embedded resource; raises EResNotFound when there is none of that name. FileName stays.
    bool ReloadRes(std::string_view aResName, uint16_t aSoftwareVersion);
    // Loads a whole file. False if there is no such regular file; nothing changes then.
    bool Reload(const std::string& aFileName, uint16_t aSoftwareVersion);
    // As Reload with FileName(); SoftwareVersion stays.
    bool ReloadFromFile() override;

    // Copies min(aDataSize, DataSize()) bytes from the start of the data to aData.
    void GetData(uint8_t* aData, uint32_t aDataSize) const;
    // Writes all DataSize() bytes to the stream (raises EWriteError if it refuses them).
    void DataToStream(TStream& Stream) const;
    uint32_t DataSize() const { return fDataSize; }
    std::span<const uint8_t> Data() const { return {fData.get(), fDataSize}; }

protected:
    void WriteProperties(TWriter& Writer) override;
    bool ReadProperty(const std::string& Name, TReader& Reader) override;
    void DefineProperties(TFiler& Filer) override;

private:
    bool LoadFile(const std::string& aFileName);
    void Assign(std::unique_ptr<uint8_t[]> aData, uint32_t aDataSize);

    std::unique_ptr<uint8_t[]> fData;
    uint32_t fDataSize = 0;
};

} // namespace tandrel::containers
