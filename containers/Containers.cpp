/*
 * Holds the content of a file or resource, as lines of text or as raw bytes, together with its
 * version numbers, and streams both through the property methods of TComponent. Loading builds the
 * new content in a local and stores it once complete, so a failed load keeps the old content. For
 * text, fSecure decides how lines are stored: GetLine, AddLine, Assign and SetSecure convert
 * between the plain and the scrambled form, while streaming passes lines through as stored. New
 * code that touches fStringList must keep its lines in the form fSecure states.
 */
#include "containers/Containers.h"

#include "containers/Resources.h"
#include "containers/Text.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "containers/File.h"

namespace tandrel::containers {

namespace {

// XOR is its own inverse, so the same call masks and unmasks.
char16_t Masked(char16_t c) {
    return static_cast<char16_t>(c ^ kScrambleMask);
}

// The generator is per thread, so callers need no lock. Fillers stay below 256 and so never force
// a line into the wide stream format by themselves.
char16_t RandomFiller() {
    thread_local std::mt19937 generator{std::random_device{}()};
    thread_local std::uniform_int_distribution<int> filler(32, 254);
    return static_cast<char16_t>(filler(generator));
}

uint16_t ReadWord(TReader& Reader, const std::string& Name) {
    int64_t v = Reader.ReadInteger();
    // Checked at full width, since a cast alone would turn 65536 into 0. Values above 32767 arrive
    // as vaInt32, because the writer picks among signed types.
    if (v < 0 || v > std::numeric_limits<uint16_t>::max()) {
        throw EReadError("Invalid property value for " + Name + ": " + std::to_string(v));
    }
    return static_cast<uint16_t>(v);
}

} // namespace

// Each character becomes a random filler followed by its masked form, so the length doubles. Two
// calls on the same line usually give different results: compare lines only after UnscrambleLine.
std::u16string ScrambleLine(std::u16string_view aLine) {
    std::u16string out;
    out.reserve(aLine.size() * 2);
    for (char16_t c : aLine) {
        out.push_back(RandomFiller());
        out.push_back(Masked(c));
    }
    return out;
}

std::u16string UnscrambleLine(std::u16string_view aLine) {
    std::u16string out;
    out.reserve(aLine.size() / 2);
    // Masked characters sit at the odd positions: a stored length of 4 yields those at 1 and 3. An
    // unpaired last character is dropped.
    for (size_t i = 1; i < aLine.size(); i += 2) {
        out.push_back(Masked(aLine[i]));
    }
    return out;
}

// ---- TContainer

void TContainer::SetFileName(const std::string& aValue) {
    // Outside loading the call has no effect; Reload sets the name through AssignFileName instead.
    if ((ComponentState() & csLoading) != 0) {
        fFileName = aValue;
    }
}

void TContainer::WriteProperties(TWriter& Writer) {
    TComponent::WriteProperties(Writer);
    Writer.WritePropName("ID");
    Writer.WriteInteger(fID);
    Writer.WritePropName("ModuleType");
    Writer.WriteInteger(fModuleType);
    Writer.WritePropName("HardwareVersion");
    Writer.WriteInteger(fHardwareVersion);
    Writer.WritePropName("SoftwareVersion");
    Writer.WriteInteger(fSoftwareVersion);
    Writer.WritePropName("FileName");
    Writer.WriteByteString(fFileName);
    Writer.WritePropName("UpdateOnOpen");
    Writer.WriteBoolean(fUpdateOnOpen);
    Writer.WritePropName("DoOpenFile");
    Writer.WriteIdent("OpenFileNow");
    Writer.WritePropName("DoUpdateFile");
    Writer.WriteIdent("UpdateFileNow");
}

bool TContainer::ReadProperty(const std::string& Name, TReader& Reader) {
    if (SameText(Name, "ID")) {
        fID = ReadWord(Reader, Name);
    } else if (SameText(Name, "ModuleType")) {
        fModuleType = ReadWord(Reader, Name);
    } else if (SameText(Name, "HardwareVersion")) {
        fHardwareVersion = ReadWord(Reader, Name);
    } else if (SameText(Name, "SoftwareVersion")) {
        fSoftwareVersion = ReadWord(Reader, Name);
    } else if (SameText(Name, "FileName")) {
        SetFileName(Reader.ReadByteString());
    } else if (SameText(Name, "UpdateOnOpen")) {
        fUpdateOnOpen = Reader.ReadBoolean();
    } else if (SameText(Name, "DoOpenFile") || SameText(Name, "DoUpdateFile")) {
        // Design-time actions never run while loading; the value is read and dropped.
        Reader.ReadIdent();
    } else {
        return TComponent::ReadProperty(Name, Reader);
    }
    return true;
}

// ---- TStringContainer

TStringContainer::TStringContainer(TComponent* aOwner) : TContainer(aOwner) {}

TStringContainer::~TStringContainer() = default;

// Expects plain lines. Passing lines already scrambled while fSecure is set would scramble them
// twice, and GetLine would undo only one layer.
void TStringContainer::Assign(std::vector<std::u16string> aLines) {
    if (fSecure) {
        for (auto& line : aLines) {
            line = ScrambleLine(line);
        }
    }
    fStringList = std::move(aLines);
}

bool TStringContainer::LoadFile(const std::string& aFileName) {
    // A missing file is an ordinary false; a file that exists but cannot be opened or read raises
    // EReadError.
    if (!RegularFileExists(aFileName)) {
        return false;
    }
    TTextFileReader reader;
    if (!reader.Open(aFileName)) {
        throw EReadError("Cannot open file " + aFileName + ": " + std::strerror(errno));
    }
    std::vector<std::u16string> lines;
    std::string line;
    while (reader.ReadLine(line)) {
        lines.push_back(Latin1ToString(line));
    }
    // The loop may also have ended on an error; without this test a partial text would replace the
    // old lines.
    if (reader.Failed()) {
        throw EReadError("Read error in file " + aFileName);
    }
    Assign(std::move(lines));
    return true;
}

bool TStringContainer::Reload(const std::string& aFileName, uint16_t aSoftwareVersion) {
    if (!LoadFile(aFileName)) {
        return false;
    }
    AssignFileName(aFileName);
    SetSoftwareVersion(aSoftwareVersion);
    return true;
}

bool TStringContainer::ReloadRes(std::string_view aResName, uint16_t aSoftwareVersion) {
    TResourceStream stream(aResName);
    // FileName is left alone here, so a later ReloadFromFile still reads the file named before.
    Assign(SplitLines(DecodeText(stream.Bytes())));
    SetSoftwareVersion(aSoftwareVersion);
    return true;
}

bool TStringContainer::ReloadFromFile() {
    return LoadFile(FileName());
}

std::u16string TStringContainer::GetLine(int32_t Line) const {
    if (Line < 0 || Line >= LineCount()) {
        throw EStringListError("List index out of bounds (" + std::to_string(Line) + ")");
    }
    const std::u16string& stored = fStringList[static_cast<size_t>(Line)];
    return fSecure ? UnscrambleLine(stored) : stored;
}

void TStringContainer::AddLine(std::u16string_view Line) {
    fStringList.push_back(fSecure ? ScrambleLine(Line) : std::u16string(Line));
}

void TStringContainer::SetSecure(bool aValue) {
    // Needed for correctness, not speed: converting lines already in the wanted form would
    // scramble them twice or drop half their characters.
    if (aValue == fSecure) {
        return;
    }
    fSecure = aValue;
    // While loading only the flag changes, because the streamed lines are already in the form that
    // Secure describes.
    if ((ComponentState() & csLoading) != 0) {
        return;
    }
    for (auto& line : fStringList) {
        line = aValue ? ScrambleLine(line) : UnscrambleLine(line);
    }
}

void TStringContainer::WriteProperties(TWriter& Writer) {
    TContainer::WriteProperties(Writer);
    Writer.WritePropName("Secure");
    Writer.WriteBoolean(fSecure);
    Writer.WritePropName("LineCount");
    Writer.WriteInteger(LineCount());
}

bool TStringContainer::ReadProperty(const std::string& Name, TReader& Reader) {
    if (SameText(Name, "Secure")) {
        SetSecure(Reader.ReadBoolean());
    } else if (SameText(Name, "LineCount")) {
        Reader.ReadInteger(); // read-only: follows from the lines
    } else {
        return TContainer::ReadProperty(Name, Reader);
    }
    return true;
}

void TStringContainer::DefineProperties(TFiler& Filer) {
    TContainer::DefineProperties(Filer);
    Filer.DefineProperty(
        "StringList",
        [this](TReader& Reader) {
            std::vector<std::u16string> lines;
            Reader.ReadListBegin();
            while (!Reader.EndOfList()) {
                lines.push_back(Reader.ReadString());
            }
            Reader.ReadListEnd();
            // Bypasses Assign, which would scramble the stored form again when fSecure is set.
            fStringList = std::move(lines);
        },
        [this](TWriter& Writer) {
            Writer.WriteListBegin();
            for (const auto& line : fStringList) {
                Writer.WriteString(line);
            }
            Writer.WriteListEnd();
        },
        true);
}

// ---- TBinaryContainer

TBinaryContainer::TBinaryContainer(TComponent* aOwner) : TContainer(aOwner) {}

TBinaryContainer::~TBinaryContainer() {
    fData.reset();
    fDataSize = 0;
}

// Takes over the buffer and frees the previous one. aDataSize must not exceed the buffer's real
// size, because GetData and DataToStream read up to it without another check.
void TBinaryContainer::Assign(std::unique_ptr<uint8_t[]> aData, uint32_t aDataSize) {
    fData = std::move(aData);
    fDataSize = aDataSize;
}

bool TBinaryContainer::ReloadRes(std::string_view aResName, uint16_t aSoftwareVersion) {
    TResourceStream stream(aResName);
    if (stream.Size() > std::numeric_limits<uint32_t>::max()) {
        throw EReadError("Resource " + std::string(aResName) + " is too large");
    }
    auto size = static_cast<uint32_t>(stream.Size());
    auto data = std::make_unique_for_overwrite<uint8_t[]>(size);
    stream.ReadBuffer(data.get(), size);
    SetSoftwareVersion(aSoftwareVersion);
    Assign(std::move(data), size);
    return true;
}

bool TBinaryContainer::LoadFile(const std::string& aFileName) {
    if (!RegularFileExists(aFileName)) {
        return false;
    }
    TReadOnlyFile file;
    if (!file.Open(aFileName)) {
        throw EReadError("Cannot open file " + aFileName);
    }
    if (file.Size() > std::numeric_limits<uint32_t>::max()) {
        throw EReadError("File " + aFileName + " is too large");
    }
    auto size = static_cast<uint32_t>(file.Size());
    auto data = std::make_unique_for_overwrite<uint8_t[]>(size);
    uint32_t done = 0;
    // One Read may return fewer bytes than asked: of 10 bytes, 4 and then 6. A result of 0 before
    // size is reached means the file ended early and counts as an error. An empty file skips the
    // loop and gives empty data.
    while (done < size) {
        const int64_t n = file.Read(data.get() + done, size - done);
        if (n <= 0) {
            throw EReadError("Read error in file " + aFileName);
        }
        done += static_cast<uint32_t>(n);
    }
    Assign(std::move(data), size);
    return true;
}

bool TBinaryContainer::Reload(const std::string& aFileName, uint16_t aSoftwareVersion) {
    if (!LoadFile(aFileName)) {
        return false;
    }
    AssignFileName(aFileName);
    SetSoftwareVersion(aSoftwareVersion);
    return true;
}

bool TBinaryContainer::ReloadFromFile() {
    return LoadFile(FileName());
}

void TBinaryContainer::GetData(uint8_t* aData, uint32_t aDataSize) const {
    // Copies the smaller of the two sizes: with 10 bytes held and room for 16, the last 6 stay
    // untouched. The number copied is not reported to the caller.
    uint32_t n = std::min(aDataSize, fDataSize);
    if (n > 0 && aData != nullptr) {
        std::memcpy(aData, fData.get(), n);
    }
}

void TBinaryContainer::DataToStream(TStream& Stream) const {
    Stream.WriteBuffer(fData.get(), fDataSize);
}

void TBinaryContainer::WriteProperties(TWriter& Writer) {
    TContainer::WriteProperties(Writer);
    Writer.WritePropName("DataSize");
    Writer.WriteInteger(fDataSize);
}

bool TBinaryContainer::ReadProperty(const std::string& Name, TReader& Reader) {
    if (SameText(Name, "DataSize")) {
        Reader.ReadInteger(); // read-only: follows from "Data"
        return true;
    }
    return TContainer::ReadProperty(Name, Reader);
}

void TBinaryContainer::DefineProperties(TFiler& Filer) {
    TContainer::DefineProperties(Filer);
    Filer.DefineBinaryProperty(
        "Data",
        [this](TStream& Stream) {
            uint8_t sizeBytes[4];
            Stream.ReadBuffer(sizeBytes, sizeof sizeBytes);
            uint32_t size = static_cast<uint32_t>(sizeBytes[0]) | (static_cast<uint32_t>(sizeBytes[1]) << 8) |
                            (static_cast<uint32_t>(sizeBytes[2]) << 16) |
                            (static_cast<uint32_t>(sizeBytes[3]) << 24);
            // Tested before the allocation, so a damaged length cannot request up to 4 GB of
            // memory.
            if (size > Stream.Remaining()) {
                throw EReadError("Stream read error: Data of " + std::to_string(size) +
                                 " bytes runs past the end of the data");
            }
            auto data = std::make_unique_for_overwrite<uint8_t[]>(size);
            Stream.ReadBuffer(data.get(), size);
            Assign(std::move(data), size);
        },
        [this](TStream& Stream) {
            // Lowest byte first, as the reader above assembles it: a size of 0x12345 is written 45
            // 23 01 00. The prefix is needed because a binary property carries no length of its
            // own.
            uint8_t sizeBytes[4] = {static_cast<uint8_t>(fDataSize), static_cast<uint8_t>(fDataSize >> 8),
                                    static_cast<uint8_t>(fDataSize >> 16),
                                    static_cast<uint8_t>(fDataSize >> 24)};
            Stream.WriteBuffer(sizeBytes, sizeof sizeBytes);
            DataToStream(Stream);
        },
        true);
}

} // namespace tandrel::containers
