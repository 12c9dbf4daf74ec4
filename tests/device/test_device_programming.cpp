// Identity, sector map and station programming on a scripted bootloader station: the scan and its
// bounds, the device-info texts, the map queries, the block walk of download and verify, and every
// message of the programming's failure table.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <numeric>

#include "tests/device/DeviceTestSupport.h"

namespace tandrel::device::testing {
namespace {

namespace w = wire;

// Leaves out the erased bit, so a sector made with kFlash alone has to be erased before the first
// write. Tests mask single bits out of it or add kSectorFlagErased to get the variant they need.
constexpr uint8_t kFlash =
    kSectorFlagValid | kSectorFlagEraseable | kSectorFlagWriteable | kSectorFlagReadable;

// Starts from a zeroed struct because AddSector sends the bytes of the struct as they lie in
// memory.
TSectorInfo Info(uint8_t index, uint8_t flags, uint32_t number, uint32_t adress, uint32_t size) {
    TSectorInfo s{};
    s.Index = index;
    s.Flags = flags;
    s.SectorNumber = number;
    s.SectorAdress = adress;
    s.SectorSize = size;
    return s;
}

// A station in bootloader mode over a byte memory. Set up before the exchanges; the script runs on
// the transport's writer thread. (__i0 is the loop of the implicit copy of an array member, not a
// name of this file.)
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct TFakeBootloader {
    // The first byte is the mode the device reports: 1 here reads back as dmBootLoader. Tests
    // overwrite DeviceInfo[0] to change the mode alone.
    Bytes DeviceInfo = DeviceInfoData(1, 1, 7, 0, "QRN", "Boot");
    // An index without an entry gets no answer at all, which the scan sees as a missing sector.
    std::map<uint8_t, Bytes> SectorReplies; // index -> sector-info reply data
    bool EveryIndexValid = false;
    // A sparse map, so Memory.at() can tell a byte that was written as FF from one that was never
    // written; a read request answers FF for both.
    std::map<uint32_t, uint8_t> Memory; // written bytes; others read as FF
    // Unset means the normal reply worked out from the request: the erased index echoed, {0,
    // count} for a write, the bytes from Memory for a read. A set value is sent as it is, whatever
    // was asked.
    std::optional<Bytes> EraseReply, WriteReply, ReadReply;
    // Unset has the opposite meaning here: the station stays silent. The default single byte 1 is
    // the success status.
    std::optional<Bytes> FinishReply = Bytes{1}, StartReply = Bytes{1}, ResetReply = Bytes{1};
    // Silence on a read needs its own switch, because an unset ReadReply already means an answer
    // from Memory. It also wins over a ReadReply that is set.
    bool AnswerRead = true;
    // After an erase the sector-info reply of the erased index (e.g. without Valid).
    std::optional<Bytes> InfoAfterErase;
    // One list for each value of the header byte, in the order of arrival. Frames are recorded
    // before the reply is chosen, so unanswered requests are counted as well.
    std::vector<Bytes> Requests[256]; // data of every frame by header

    // Sends the struct's memory image as the reply, 14 bytes. Adding an index a second time
    // replaces the first entry; the failure tables use this to change one sector of StandardMap.
    void AddSector(const TSectorInfo& s) {
        const auto* p = reinterpret_cast<const uint8_t*>(&s);
        SectorReplies[s.Index] = Bytes(p, p + sizeof s);
    }

    // The script holds a pointer to this object, so the object must stay in place while the
    // station can still run it. Assigning a new TFakeBootloader over it keeps the address, and an
    // installed script then works on the reset state.
    TScriptedStation::TScript Script() {
        return [this](TScriptedStation& st, std::span<const uint8_t> f) {
            const uint8_t h = f[1];
            const Bytes d = DataOf(Bytes(f.begin(), f.end()));
            Requests[h].push_back(d);
            switch (h) {
            case w::kHdrDeviceInfo:
                st.Queue(Frame(h, DeviceInfo));
                break;
            case w::kHdrSectorInfo: {
                const uint8_t index = d.at(0);
                if (EveryIndexValid) {
                    // Flash index n lies at n * 0x100, so index 254 ends at 0xFEFF. The EEPROM at
                    // 0x100000 is well clear of that and no two sectors overlap.
                    const uint32_t base = index == 255 ? 0x100000u : index * 0x100u;
                    AddSector(Info(index, kFlash, index, base, 0x100));
                }
                auto it = SectorReplies.find(index);
                if (it != SectorReplies.end()) {
                    st.Queue(Frame(h, it->second));
                }
                break;
            }
            case w::kHdrSectorErase:
                // The map entry changes before the erase is answered, so the device's re-read of
                // the sector after the erase already gets the new info.
                if (InfoAfterErase) {
                    SectorReplies[d.at(0)] = *InfoAfterErase;
                }
                st.Queue(Frame(h, EraseReply.value_or(Bytes{d.at(0)})));
                break;
            case w::kHdrSectorWrite: {
                // Layout of the request data: the count at 0, the address in little endian at 2 to
                // 5, the bytes to write from 6 on. at() throws if the count claims more bytes than
                // the frame carries.
                const uint8_t count = d.at(0);
                const uint32_t address = w::GetU32LE(d, 2);
                for (uint8_t i = 0; i < count; ++i) {
                    Memory[address + i] = d.at(6 + i);
                }
                // The second byte is the number of bytes taken. A WriteReply changes only what the
                // station claims; the bytes have gone into Memory either way.
                st.Queue(Frame(h, WriteReply.value_or(Bytes{0, count})));
                break;
            }
            case w::kHdrSectorRead: {
                if (!AnswerRead) {
                    break;
                }
                if (ReadReply) {
                    st.Queue(Frame(h, *ReadReply));
                    break;
                }
                const uint8_t count = d.at(0);
                const uint32_t address = w::GetU32LE(d, 2);
                Bytes out;
                for (uint8_t i = 0; i < count; ++i) {
                    auto m = Memory.find(address + i);
                    // Unwritten addresses read like erased flash.
                    out.push_back(m == Memory.end() ? 0xFF : m->second);
                }
                st.Queue(Frame(h, out));
                break;
            }
            case w::kHdrFinish:
                if (FinishReply) {
                    st.Queue(Frame(h, *FinishReply));
                }
                break;
            case w::kHdrStart:
                if (StartReply) {
                    st.Queue(Frame(h, *StartReply));
                }
                break;
            case w::kHdrReset:
                if (ResetReply) {
                    st.Queue(Frame(h, *ResetReply));
                }
                break;
            default:
                break;
            }
        };
    }
};

// Usual order in a test: fill the station through Boot(), call Connect() to scan it, run the
// device, then look at Boot() again for what was sent.
class DeviceProgramming : public DeviceOnScriptedStation {
protected:
    // Two flash sectors of 4096 bytes from 0x1000 (numbers 1, 2) and an EEPROM of 1024 behind them.
    void StandardMap() {
        // Sector 1 is reported erased and sector 2 is not, so a write to sector 2 causes an erase
        // and one to sector 1 does not. The EEPROM cannot be erased, and its number 9 differs from
        // its index 255, which shows that messages name the number. The map spans 0x1000 to
        // 0x33FF, 0x2400 bytes.
        Boot().AddSector(Info(1, kFlash | kSectorFlagErased, 1, 0x1000, 0x1000));
        Boot().AddSector(Info(2, kFlash, 2, 0x2000, 0x1000));
        Boot().AddSector(
            Info(255, kSectorFlagValid | kSectorFlagWriteable | kSectorFlagReadable, 9, 0x3000, 0x400));
    }
    void Connect() {
        // Sectors have to be added before this call, because Update reads the identity and scans
        // the map at once. It may be called again after the station's state was changed.
        fStation.SetScript(Boot().Script());
        fDevice->Update(false);
    }
    // An image of the whole map (base GetFlashStart) with bytes at station addresses.
    Bytes Image(std::initializer_list<std::pair<uint32_t, Bytes>> parts) const {
        // Needs a scanned map, since size and start come from the device. The FF filling stands
        // for erased bytes, which a download skips between blocks.
        Bytes image(fDevice->GetTotalSize(), 0xFF);
        for (const auto& [address, bytes] : parts) {
            // The offset is relative to the flash start: 0x1FF8 in the standard map goes to 0xFF8.
            // Nothing checks the range, so the bytes must fit into the image.
            std::copy(bytes.begin(), bytes.end(), image.begin() + (address - fDevice->GetFlashStart()));
        }
        return image;
    }
    // Address and byte count of each write request in the order sent, which is enough to check how
    // the image was cut into blocks.
    std::vector<std::pair<uint32_t, uint8_t>> Writes() {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const Bytes& d : Boot().Requests[w::kHdrSectorWrite]) {
            out.emplace_back(w::GetU32LE(d, 2), d[0]);
        }
        return out;
    }

    // The bootloader's state, once the script has finished with every frame written so far.
    TFakeBootloader& Boot() {
        // The script changes fBoot on another thread, so tests go through here instead of using
        // the member directly. The wait covers frames already written; after a further exchange
        // call Boot() again rather than keep an old reference.
        fStation.WaitScriptsDone(1000);
        return fBoot;
    }
    // fBoot is destroyed before the station in the base class, so a script still running at that
    // point would work on a dead object.
    void TearDown() override { fStation.WaitScriptsDone(1000); }

    TFakeBootloader fBoot;
};

// ---- Identity and map ---------------------------------------------------------------------------

TEST_F(DeviceProgramming, ScanAsksUpToTheFirstMissingIndexThenTheEEProm) {
    Boot().AddSector(Info(1, kFlash, 1, 0x0000, 0x1000));
    Boot().AddSector(Info(2, kFlash, 2, 0x1000, 0x1000));
    Boot().AddSector(Info(3, kFlash, 3, 0x2000, 0x1000));
    // Index 4 does answer, but without Valid, and that ends the flash run just as silence would.
    // Index 5 is there to show that the scan does not look past the gap.
    Boot().AddSector(Info(4, kFlash & ~kSectorFlagValid, 4, 0x3000, 0x1000));
    Boot().AddSector(Info(5, kFlash, 5, 0x4000, 0x1000));
    Boot().AddSector(Info(255, kSectorFlagValid | kSectorFlagReadable, 0, 0x8000, 0x400));
    Connect();
    // Three flash sectors and the EEPROM. The list is numbered from 0 while the station's indices
    // start at 1, so Items(2) is index 3.
    ASSERT_EQ(fDevice->Count(), 4u);
    EXPECT_EQ(fDevice->Items(2)->Number(), 3u);
    EXPECT_TRUE(fDevice->Items(3)->IsEEProm());
    EXPECT_EQ(fDevice->Items(4), nullptr);
    Bytes asked;
    for (const Bytes& d : Boot().Requests[w::kHdrSectorInfo]) {
        asked.push_back(d.at(0));
    }
    // The EEPROM's index is asked even though the flash run ended early.
    EXPECT_EQ(asked, (Bytes{1, 2, 3, 4, 255}));
}

TEST_F(DeviceProgramming, ScanOfAStationWithEveryIndexValidStopsAt254) {
    Boot().EveryIndexValid = true;
    Connect();
    // Indices 1 to 254 as flash plus the EEPROM at 255.
    ASSERT_EQ(fDevice->Count(), 255u);
    EXPECT_EQ(fDevice->Items(253)->Index(), 254);
    EXPECT_TRUE(fDevice->Items(254)->IsEEProm());
    // One request for each index: 255 is asked once, as the EEPROM, and not a second time as the
    // end of the flash run.
    EXPECT_EQ(Boot().Requests[w::kHdrSectorInfo].size(), 255u);
}

TEST_F(DeviceProgramming, ShortSectorReplyEndsTheScan) {
    Boot().AddSector(Info(1, kFlash, 1, 0, 0x1000));
    // A full reply has 14 bytes. With one cut off, index 2 counts as missing, so the good sector
    // at index 3 is not reached.
    Bytes thirteen = Boot().SectorReplies[1];
    thirteen.pop_back();
    Boot().SectorReplies[2] = thirteen;
    Boot().AddSector(Info(3, kFlash, 3, 0x2000, 0x1000));
    Connect();
    // Only index 1 remains; 255 has no entry here, so there is no EEPROM either.
    EXPECT_EQ(fDevice->Count(), 1u);
}

struct InfoCase {
    const char* Name;
    Bytes Reply;
    uint8_t Mode;
    std::string Manufacturer, Description;
    uint32_t Firmware;
};

TEST_F(DeviceProgramming, DeviceInfoTextsAndModes) {
    // Byte 0 is the mode, and bytes 6 to 9 hold the firmware version in little endian, here 0x87.
    // The texts start behind these ten bytes.
    const Bytes fixed{2, 1, 1, 0, 0, 0, 0x87, 0, 0, 0};
    // Appends the text part: UTF-16 in little endian, where a zero unit (two zero bytes) ends a
    // text.
    auto with = [&](Bytes tail) {
        Bytes r = fixed;
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    };
    // The device hands the texts out as UTF-8: FC 00 is U+00FC and becomes C3 BC, AC 20 is U+20AC
    // and becomes E2 82 AC. A text without terminator runs to the end of the reply. The three-byte
    // reply still delivers its mode, while the firmware version stays 0.
    const InfoCase cases[] = {
        {"both texts", with({'A', 0, 'B', 0, 0, 0, 'C', 0, 0, 0}), 2, "AB", "C", 0x87},
        {"first text empty", with({0, 0, 'D', 0, 0, 0}), 2, "", "D", 0x87},
        {"description without terminator", with({'A', 0, 0, 0, 'X', 0, 'Y', 0}), 2, "A", "XY", 0x87},
        {"manufacturer without terminator", with({'M', 0, 'N', 0}), 2, "MN", "", 0x87},
        {"odd last byte ignored", with({'M', 0, 'N'}), 2, "M", "", 0x87},
        {"umlaut and euro", with({0xFC, 0x00, 0xAC, 0x20, 0, 0}), 2, "\xC3\xBC\xE2\x82\xAC", "", 0x87},
        {"fixed part only", fixed, 2, "", "", 0x87},
        {"short reply", Bytes{2, 1, 5}, 2, "", "", 0},
    };
    for (const InfoCase& c : cases) {
        // All cases run on the same device, so each reply must also replace what the one before
        // left behind: the empty manufacturer of the second case would otherwise still read "AB".
        Boot().DeviceInfo = c.Reply;
        Connect();
        EXPECT_EQ(fDevice->Mode(), c.Mode) << c.Name;
        EXPECT_EQ(fDevice->Manufacturer(), c.Manufacturer) << c.Name;
        EXPECT_EQ(fDevice->Description(), c.Description) << c.Name;
        EXPECT_EQ(fDevice->FirmwareVersion(), c.Firmware) << c.Name;
    }
}

TEST_F(DeviceProgramming, ModeOutsideTheEnumerationEmptiesTheMap) {
    StandardMap();
    Connect();
    ASSERT_EQ(fDevice->Count(), 3u);
    // Changes the mode byte alone; the sectors would still answer. The device reports the raw
    // value 7 and yet drops the three sectors it held.
    Boot().DeviceInfo[0] = 7;
    fDevice->Update(true);
    EXPECT_EQ(fDevice->Mode(), 7);
    EXPECT_EQ(fDevice->Count(), 0u);
    // No answer at all: unknown mode, not valid, versions 0.
    fStation.SetScript({});
    fDevice->Update(false);
    EXPECT_EQ(fDevice->Mode(), dmUnknown);
    EXPECT_FALSE(fDevice->FirmwareValid());
    EXPECT_EQ(fDevice->BootloaderVersion(), 0u);
}

TEST_F(DeviceProgramming, MapQueries) {
    Boot().AddSector(Info(1, kFlash, 1, 0x0000, 4096));
    Boot().AddSector(Info(2, kFlash, 2, 0x1000, 4096));
    Boot().AddSector(Info(255, kSectorFlagValid | kSectorFlagReadable, 0, 0x2000, 1024));
    Connect();
    // 4096 + 4096 + 1024.
    EXPECT_EQ(fDevice->GetTotalSize(), 9216u);
    EXPECT_EQ(fDevice->GetFlashStart(), 0u);
    // Both sides of each border: the start belongs to a sector, the end does not. 0x23FF is the
    // last byte of the EEPROM (0x2000 + 1024 - 1).
    EXPECT_EQ(fDevice->FindSector(0x0FFF)->Number(), 1u);
    EXPECT_EQ(fDevice->FindSector(0x1000)->Number(), 2u);
    EXPECT_TRUE(fDevice->FindSector(0x23FF)->IsEEProm());
    EXPECT_EQ(fDevice->FindSector(0x2400), nullptr);
}

TEST_F(DeviceProgramming, SectorsAtTheTopOrOfSizeZeroClaimNoForeignAddresses) {
    Boot().AddSector(Info(1, kFlash, 1, 0x0000, 0));          // empty sector at 0
    Boot().AddSector(Info(2, kFlash, 2, 0xFFFFF000, 0x2000)); // would wrap past 2^32
    Connect();
    ASSERT_EQ(fDevice->Count(), 2u);
    // Hits either mistake: an empty sector claiming what lies behind its start, or an end of
    // 0xFFFFF000 + 0x2000 that wraps to 0x1000 and makes sector 2 claim the low addresses.
    EXPECT_EQ(fDevice->FindSector(0x10), nullptr);
    // A wrapped end must not cost the sector its real addresses up to the top either.
    EXPECT_EQ(fDevice->FindSector(0xFFFFFFFF)->Number(), 2u);
    EXPECT_EQ(fDevice->GetFlashStart(), 0u); // the first entry sets it; a higher address does not
}

TEST_F(DeviceProgramming, ListRowsFollowTheSectorAndAreWrittenOnlyWhenChanged) {
    TMemoryListView view;
    {
        // A second device with a list view, on the same station as fDevice. The inner scope
        // destroys it while the view is still alive, because the sectors remove their rows when
        // they go.
        auto device = std::make_unique<TDevice>(&fStation.USB(), &view);
        StandardMap();
        fStation.SetScript(Boot().Script());
        device->Update(false);
        ASSERT_EQ(view.Count(), 3u);
        // The whole scan is one batch of the view, and the depth back at 0 shows that the batch
        // was closed.
        EXPECT_EQ(view.BatchCount(), 1u);
        EXPECT_EQ(view.UpdateDepth(), 0);
        const TListItem* row = view.Item(1);
        EXPECT_EQ(row->Caption(), "2");
        EXPECT_EQ(row->SubItem(0), "0x00002000");
        EXPECT_EQ(row->SubItem(1), "0x00001000");
        EXPECT_EQ(row->SubItem(2), "Nein");
        EXPECT_EQ(row->SubItem(5), "Ja");
        EXPECT_EQ(view.Item(2)->Caption(), "EEProm");
        // The row leads back to its sector object.
        EXPECT_EQ(row->Data(), device->Items(1));
        // A refresh of an unchanged sector writes no text.
        const size_t writes = view.TextWrites();
        EXPECT_TRUE(device->Items(1)->Update());
        EXPECT_EQ(view.TextWrites(), writes);
        // After the erase the erased column changes, and only it.
        std::string error;
        // Items(1) is the station's index 2. Byte 1 of its reply is the flags, so the re-read
        // after the erase differs from the first info in the erased bit alone.
        Boot().InfoAfterErase = Boot().SectorReplies[2];
        Boot().InfoAfterErase->at(1) |= kSectorFlagErased;
        ASSERT_TRUE(device->Items(1)->Erase(error));
        EXPECT_EQ(row->SubItem(2), "Ja");
        EXPECT_EQ(view.TextWrites(), writes + 1);
    }
    EXPECT_EQ(view.Count(), 0u); // the sectors freed their rows with the device
}

// ---- Block walk ----------------------------------------------------------------------------------

TEST_F(DeviceProgramming, DownloadSkipsErasedBytesAndResendsTheRoundedTail) {
    StandardMap();
    Connect();
    Bytes data(100);
    // The byte at offset n is n + 1, so offset 99 holds 100 and a block put in the wrong place
    // shows in Memory.
    std::iota(data.begin(), data.end(), 1);
    data[60] = 0xFF; // inside a block: still sent
    const Bytes image = Image({{0x1000, data}});
    std::string error;
    ASSERT_TRUE(fDevice->DownloadEx(image, error)) << error;
    // 54 at 0x1000, then from 0x1034 (54 rounded down to 52) to the end of the data.
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x1000, 54}, {0x1034, 54}}));
    EXPECT_TRUE(Boot().Requests[w::kHdrSectorErase].empty()); // sector 1 was reported erased
    // The finish goes out once for the whole download, not once for each block.
    EXPECT_EQ(Boot().Requests[w::kHdrFinish].size(), 1u);
    for (const Bytes& d : Boot().Requests[w::kHdrSectorWrite]) {
        EXPECT_EQ(d.size(), 62u);
        EXPECT_EQ(d[1], 0);
    }
    // at() throws for an address that was never written, so this proves that the FF was really
    // sent.
    EXPECT_EQ(Boot().Memory.at(0x1000 + 60), 0xFF);
    EXPECT_EQ(Boot().Memory.at(0x1000 + 99), 100);
    EXPECT_TRUE(fDevice->VerifyEx(image, error)) << error;
}

TEST_F(DeviceProgramming, BlocksStopAtTheSectorEndAndEraseOnFirstWrite) {
    StandardMap();
    Connect();
    // A full block of 54 from 0x1FF8 would reach 0x202D. It is cut to the 8 bytes left in sector
    // 1, and the walk goes on at the start of sector 2.
    const Bytes data(12, 0x11);
    const Bytes image = Image({{0x1FF8, data}}); // 8 bytes in sector 1, 4 in sector 2
    std::string error;
    ASSERT_TRUE(fDevice->DownloadEx(image, error)) << error;
    // The second block runs on over the erased bytes behind the data: inside a block they are sent too.
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x1FF8, 8}, {0x2000, 54}}));
    ASSERT_EQ(Boot().Requests[w::kHdrSectorErase].size(), 1u); // sector 2 was not erased
    EXPECT_EQ(Boot().Requests[w::kHdrSectorErase][0], (Bytes{2}));
}

// A station that moves fewer than 4 bytes per block would bring the rounded block start back to where
// the previous block began: the download and the verify stop there with their failure message instead
// of sending the same block again or leaving the 4-byte grid. 4 bytes and more still advance.
TEST_F(DeviceProgramming, StationMovingFewerThanFourBytesStopsOnTheGrid) {
    struct Case {
        uint8_t Moved;
        bool Completes;
    };
    // The next block starts at the sum rounded down to 4: after 3 bytes 0x1003 gives 0x1000 again,
    // no progress; after 5 bytes 0x1005 gives 0x1004, which still moves on.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
        SCOPED_TRACE(int(c.Moved));
        Boot() = TFakeBootloader();
        StandardMap();
        Connect();
        // Set after Connect, as it concerns only the writes. The reply claims fewer bytes than the
        // 54 that were sent.
        Boot().WriteReply = Bytes{0, c.Moved};
        const Bytes image = Image({{0x1000, Bytes(20, 0x22)}});
        // A text put in beforehand shows what a failure does with it: here the new message goes in
        // front, separated by a carriage return.
        std::string error = "vorher";
        EXPECT_EQ(fDevice->DownloadEx(image, error), c.Completes) << error;
        for (const auto& [address, count] : Writes()) {
            EXPECT_EQ(address % 4, 0u) << address;
        }
        if (!c.Completes) {
            // The first block went out once, the repeat of it never.
            EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x1000, 54}}));
            EXPECT_EQ(error, "Fehler beim Schreiben auf Sektor 1 (Adresse=0x00001000)\rvorher");
            // A download that broke off must not be finished, or the station would be told that
            // the image is complete.
            EXPECT_TRUE(Boot().Requests[w::kHdrFinish].empty());
        } else {
            EXPECT_EQ(Boot().Requests[w::kHdrFinish].size(), 1u);
        }

        // The same limit for reading: each answer holds just so many bytes, all equal to the
        // image's data.
        Boot().ReadReply = Bytes(c.Moved, 0x22);
        error = "vorher";
        EXPECT_EQ(fDevice->VerifyEx(image, error), c.Completes) << error;
        for (const Bytes& d : Boot().Requests[w::kHdrSectorRead]) {
            EXPECT_EQ(w::GetU32LE(d, 2) % 4, 0u);
        }
        if (!c.Completes) {
            EXPECT_EQ(Boot().Requests[w::kHdrSectorRead].size(), 1u);
            EXPECT_EQ(error, "Fehler beim Lesen aus Sektor 1 (Adresse=0x00001000)\rvorher");
        }
    }
}

TEST_F(DeviceProgramming, VerifyComparesOnlyWhatWasAskedAndWhatTheImageHolds) {
    StandardMap();
    Connect();
    // Every read answers 60 bytes, 6 more than the 54 asked; the extra ones are garbage.
    Bytes reply(54, 0x33);
    reply.insert(reply.end(), 6, 0x99);
    Boot().ReadReply = reply;
    // 56 bytes and not 54: the garbage of the first reply falls on offsets 54 to 59, and at 54 and
    // 55 the image holds 0x33. Comparing more than was asked would fail there. The second read
    // starts at offset 52 and covers those two properly.
    const Bytes image = Image({{0x1000, Bytes(56, 0x33)}});
    std::string error;
    EXPECT_TRUE(fDevice->VerifyEx(image, error)) << error;
    // An image shorter than the map is compared no further than its end.
    Boot().ReadReply = Bytes(60, 0x33);
    const Bytes part(20, 0x33);
    EXPECT_TRUE(fDevice->VerifyEx(part, error)) << error;
    // The request itself is cut to the 20 bytes the image has, not only the comparison.
    EXPECT_EQ(Boot().Requests[w::kHdrSectorRead].back()[0], 20);
}

// A read of any range: blocks on the 4-byte grid, never across a sector's end, each byte once.
TEST_F(DeviceProgramming, ReadMemoryTakesEachByteOnceFromGridAlignedBlocks) {
    StandardMap();
    for (uint32_t a = 0x1F00; a < 0x2100; ++a) {
        // Neighbouring addresses get different values, so a byte that is doubled, lost or shifted
        // at a block border shows up.
        Boot().Memory[a] = static_cast<uint8_t>(a * 7);
    }
    Connect();
    std::vector<uint8_t> data;
    std::string error;
    // The start is off the grid, so the first block has to begin at 0x1FC0 and its first three
    // bytes are dropped. The range also crosses from sector 1 into sector 2 at 0x2000.
    ASSERT_TRUE(fDevice->ReadMemory(0x1FC3, 0x7B, data, error)) << error; // 0x1FC3 .. 0x203D
    ASSERT_EQ(data.size(), 0x7Bu);
    for (uint32_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i], static_cast<uint8_t>((0x1FC3 + i) * 7)) << i;
    }
    for (const Bytes& d : Boot().Requests[w::kHdrSectorRead]) {
        const uint32_t address = w::GetU32LE(d, 2);
        EXPECT_EQ(address % 4, 0u) << address;
        EXPECT_TRUE(address >= 0x2000 || address + d[0] <= 0x2000) << address; // inside one sector
    }

    // Beyond the map, and a station that hands back 2 bytes per read.
    EXPECT_FALSE(fDevice->ReadMemory(0x3400, 4, data, error));
    EXPECT_EQ(error, "Ein unbekannter Sektor kann nicht gelesen werden");
    Boot().ReadReply = Bytes{1, 2};
    error = "vorher";
    EXPECT_FALSE(fDevice->ReadMemory(0x1000, 8, data, error));
    EXPECT_EQ(error, "Fehler beim Lesen aus Sektor 1 (Adresse=0x00001000)\rvorher");
    // After a failure the buffer holds what this call had read so far; the bytes of the earlier,
    // successful read are gone.
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2}));
}

// ---- Failure table -------------------------------------------------------------------------------

struct FailureCase {
    const char* Name;
    // Runs after StandardMap and before Connect, so it can change the sectors the scan will see as
    // well as the replies.
    std::function<void(TFakeBootloader&)> Arrange;
    std::function<bool(TDevice&, std::string&)> Run;
    std::string Error; // expected text; the call starts with "vorher"
};

const Bytes kSomeData(8, 0x5A);

TEST_F(DeviceProgramming, FailureTableMessages) {
    // The image is built when the case runs, not when the table is set up, because its size and
    // start are known only after the scan.
    auto download = [](uint32_t address) {
        return [address](TDevice& d, std::string& e) {
            Bytes image(d.GetTotalSize(), 0xFF);
            std::copy(kSomeData.begin(), kSomeData.end(), image.begin() + (address - d.GetFlashStart()));
            return d.DownloadEx(image, e);
        };
    };
    auto verify = [](uint32_t address) {
        return [address](TDevice& d, std::string& e) {
            Bytes image(d.GetTotalSize(), 0xFF);
            std::copy(kSomeData.begin(), kSomeData.end(), image.begin() + (address - d.GetFlashStart()));
            return d.VerifyEx(image, e);
        };
    };
    auto none = [](TFakeBootloader&) {};
    // Failures treat the earlier text in three ways: most messages replace it, failed block
    // transfers go in front of it, and two cases leave it alone (finish with status 0, a sector no
    // longer valid after its erase). Moving sector 2 to 0x2800 with 0x800 bytes opens a gap from
    // 0x2000 to 0x27FF, yet 0x2100 still has a place in the image: offset 0x1100 of 0x1C00.
    const FailureCase cases[] = {
        {"erase not eraseable", none, [](TDevice& d, std::string& e) { return d.Items(2)->Erase(e); },
         "Der Sektor 9 kann nicht gelöscht werden"},
        {"erase answered with another index", [](TFakeBootloader& b) { b.EraseReply = Bytes{7}; },
         [](TDevice& d, std::string& e) { return d.Items(1)->Erase(e); },
         "Fehler beim Löschen des Sektors 2"},
        {"erase answered with two bytes",
         [](TFakeBootloader& b) {
             // The index is right, but the length is not: an erase reply must be exactly one byte.
             b.EraseReply = Bytes{2, 2};
         },
         [](TDevice& d, std::string& e) { return d.Items(1)->Erase(e); },
         "Fehler beim Löschen des Sektors 2"},
        {"erased but no longer valid", [](TFakeBootloader& b) { b.InfoAfterErase = Bytes(14, 0); },
         [](TDevice& d, std::string& e) { return d.Items(1)->Erase(e); }, "vorher"},
        {"download into a sector that cannot be written",
         [](TFakeBootloader& b) { b.AddSector(Info(2, kFlash & ~kSectorFlagWriteable, 2, 0x2000, 0x1000)); },
         download(0x2010), "Der Sektor 2 kann nicht beschrieben werden"},
        {"download where no sector is",
         [](TFakeBootloader& b) { b.AddSector(Info(2, kFlash, 2, 0x2800, 0x800)); }, download(0x2100),
         "Die Adresse 0x00002100 liegt in keinem Sektor und kann nicht beschrieben werden"},
        {"download erase fails", [](TFakeBootloader& b) { b.EraseReply = Bytes{}; }, download(0x2000),
         "Fehler beim Löschen des Sektors 2"},
        {"write reply of one byte", [](TFakeBootloader& b) { b.WriteReply = Bytes{8}; }, download(0x1010),
         "Fehler beim Schreiben auf Sektor 1 (Adresse=0x00001010)\rvorher"},
        {"write reply of zero bytes written",
         [](TFakeBootloader& b) {
             // Well formed, but no byte was taken, so the walk could not advance.
             b.WriteReply = Bytes{0, 0};
         },
         download(0x1010), "Fehler beim Schreiben auf Sektor 1 (Adresse=0x00001010)\rvorher"},
        {"write reply claims more than was sent",
         [](TFakeBootloader& b) {
             // One more than the 54 bytes of the block; taking it at its word would skip a byte
             // that was not sent.
             b.WriteReply = Bytes{0, 55};
         },
         download(0x1010), "Fehler beim Schreiben auf Sektor 1 (Adresse=0x00001010)\rvorher"},
        {"finish unanswered", [](TFakeBootloader& b) { b.FinishReply.reset(); }, download(0x1010),
         "Fehler beim Übertragen der Finalisierungssequenz"},
        {"finish with status 0", [](TFakeBootloader& b) { b.FinishReply = Bytes{0}; }, download(0x1010),
         "vorher"},
        {"verify where no sector is",
         [](TFakeBootloader& b) { b.AddSector(Info(2, kFlash, 2, 0x2800, 0x800)); }, verify(0x2100),
         "Ein unbekannter Sektor kann nicht gelesen werden"},
        {"verify a sector that cannot be read",
         [](TFakeBootloader& b) { b.AddSector(Info(2, kFlash & ~kSectorFlagReadable, 2, 0x2000, 0x1000)); },
         verify(0x2000), "Der Sektor 2 kann nicht gelesen werden"},
        {"read unanswered", [](TFakeBootloader& b) { b.AnswerRead = false; }, verify(0x1010),
         "Fehler beim Lesen aus Sektor 1 (Adresse=0x00001010)\rvorher"},
        {"read answered empty", [](TFakeBootloader& b) { b.ReadReply = Bytes{}; }, verify(0x1010),
         "Fehler beim Lesen aus Sektor 1 (Adresse=0x00001010)\rvorher"},
        {"start unanswered", [](TFakeBootloader& b) { b.StartReply.reset(); },
         [](TDevice& d, std::string& e) { return d.Start(e); }, "Fehler beim Übertragen der Startsequenz"},
        {"start with status 0", [](TFakeBootloader& b) { b.StartReply = Bytes{0}; },
         [](TDevice& d, std::string& e) { return d.Start(e); }, "Die Applikation ist nicht gültig!"},
        {"start with two bytes",
         [](TFakeBootloader& b) {
             // The first byte would mean success; the length alone makes this an invalid reply,
             // not an invalid application.
             b.StartReply = Bytes{1, 1};
         },
         [](TDevice& d, std::string& e) { return d.Start(e); }, "Fehler beim Übertragen der Startsequenz"},
        {"reset unanswered", [](TFakeBootloader& b) { b.ResetReply.reset(); },
         [](TDevice& d, std::string& e) { return d.Reset(false, e); },
         "Fehler beim Übertragen der Resetsequenz"},
        {"reset with status 2", [](TFakeBootloader& b) { b.ResetReply = Bytes{2}; },
         [](TDevice& d, std::string& e) { return d.Reset(true, e); }, "Unbekannter Fehler (Valid!=1)!"},
        {"download of a missing file", none,
         [](TDevice& d, std::string& e) { return d.DownloadFile("/nonexistent/x.hex", e); },
         "Die Datei /nonexistent/x.hex wurde nicht gefunden!"},
    };
    for (const FailureCase& c : cases) {
        // Clears replies, map and recorded requests of the case before. Arrange must come after
        // StandardMap, or its changed sectors would be overwritten.
        Boot() = TFakeBootloader();
        StandardMap();
        c.Arrange(Boot());
        Connect();
        // Makes sure the failure that follows comes from the tested call and not from an identity
        // that could not be read.
        ASSERT_EQ(fDevice->Mode(), dmBootLoader) << c.Name;
        std::string error = "vorher";
        EXPECT_FALSE(c.Run(*fDevice, error)) << c.Name;
        EXPECT_EQ(error, c.Error) << c.Name;
    }
}

// Beside its text, a verify or a read tells what it found, so that a caller can tell a flash that
// holds other bytes from one that could not be read, without reading the text.
TEST_F(DeviceProgramming, VerifyAndReadTellWhatTheyFound) {
    // Only 8 bytes at 0x1010 are data. The scripted replies repeat one value over the whole block,
    // so the equal case also shows that image bytes still FF behind the data do not count as
    // differences.
    auto verify = [](TDevice& d) {
        Bytes image(d.GetTotalSize(), 0xFF);
        std::copy(kSomeData.begin(), kSomeData.end(), image.begin() + (0x1010 - d.GetFlashStart()));
        std::string e;
        return d.VerifyEx(image, e);
    };
    auto read = [](uint32_t address) {
        return [address](TDevice& d) {
            std::vector<uint8_t> data;
            std::string e;
            return d.ReadMemory(address, 8, data, e);
        };
    };
    struct Case {
        const char* Name;
        std::function<void(TFakeBootloader&)> Arrange;
        std::function<bool(TDevice&)> Run;
        TMemoryCheck Expected;
    };
    // The unreadable sector and the unanswered read both make a verify return false;
    // LastMemoryCheck is what separates them from a real difference.
    const Case cases[] = {
        {"verify equal", [](TFakeBootloader& b) { b.ReadReply = Bytes(54, 0x5A); }, verify, TMemoryCheck::Ok},
        {"verify differs", [](TFakeBootloader& b) { b.ReadReply = Bytes(54, 0x5B); }, verify,
         TMemoryCheck::Differs},
        {"verify unanswered", [](TFakeBootloader& b) { b.AnswerRead = false; }, verify,
         TMemoryCheck::ReadFailed},
        {"verify not readable",
         [](TFakeBootloader& b) { b.AddSector(Info(1, kFlash & ~kSectorFlagReadable, 1, 0x1000, 0x1000)); },
         verify, TMemoryCheck::Unreadable},
        {"read", [](TFakeBootloader&) {}, read(0x1000), TMemoryCheck::Ok},
        {"read beyond the map", [](TFakeBootloader&) {}, read(0x3400), TMemoryCheck::UnknownSector},
        {"read answered empty", [](TFakeBootloader& b) { b.ReadReply = Bytes{}; }, read(0x1000),
         TMemoryCheck::ReadFailed},
    };
    for (const Case& c : cases) {
        Boot() = TFakeBootloader();
        StandardMap();
        c.Arrange(Boot());
        Connect();
        ASSERT_EQ(fDevice->Mode(), dmBootLoader) << c.Name;
        // The return value is true for Ok alone; the other results all come back as false.
        EXPECT_EQ(c.Run(*fDevice), c.Expected == TMemoryCheck::Ok) << c.Name;
        EXPECT_EQ(fDevice->LastMemoryCheck(), c.Expected) << c.Name;
    }
}

TEST_F(DeviceProgramming, ResetSendsTheClearMarkerOnlyWhenAsked) {
    StandardMap();
    Connect();
    std::string error;
    ASSERT_TRUE(fDevice->Reset(false, error));
    // After a reset the device no longer knows what the station runs, so the mode is unknown until
    // the next Update. The second reset below is sent all the same.
    EXPECT_EQ(fDevice->Mode(), dmUnknown);
    ASSERT_TRUE(fDevice->Reset(true, error));
    ASSERT_EQ(Boot().Requests[w::kHdrReset].size(), 2u);
    EXPECT_EQ(Boot().Requests[w::kHdrReset][0], (Bytes{0}));
    EXPECT_EQ(Boot().Requests[w::kHdrReset][1], (Bytes{w::kClearMarker}));
}

TEST_F(DeviceProgramming, EmptyMapOrNoImage) {
    Connect(); // no sectors at all
    ASSERT_EQ(fDevice->Count(), 0u);
    std::string error = "x";
    // Without any sector the image has size 0: no image, no text.
    const std::string hex = ::testing::TempDir() + "/tandrel-device-empty.hex";
    // The file has to exist, otherwise the call would fail with the missing-file message. The
    // temporary stream closes at the end of the statement, so the content is on disk before the
    // download opens it.
    std::ofstream(hex).put('\n');
    EXPECT_FALSE(fDevice->DownloadFile(hex, error));
    // The earlier "x" is cleared, not kept.
    EXPECT_EQ(error, "");
    StandardMap();
    Connect();
    error = "vorher";
    int progress = 0;
    fDevice->RegisterEvents([&progress](TDevice*, int32_t, int32_t) { ++progress; });
    // With a map but an empty image there is nothing to do, and that counts as success: no
    // progress event, no start time, no finish and the error text untouched.
    EXPECT_TRUE(fDevice->DownloadEx({}, error));
    EXPECT_TRUE(fDevice->VerifyEx({}, error));
    EXPECT_EQ(error, "vorher");
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(fDevice->StartTime(), 0u);
    EXPECT_TRUE(Boot().Requests[w::kHdrFinish].empty());
}

TEST_F(DeviceProgramming, EraseSkipsErasedAndEEPromAndRefreshesIdentityOnly) {
    StandardMap();
    Connect();
    // The scan has asked for sectors too, so the check below counts from here.
    const size_t infoBefore = Boot().Requests[w::kHdrSectorInfo].size();
    std::string error = "vorher";
    ASSERT_TRUE(fDevice->Erase(error));
    // A successful erase clears the earlier text.
    EXPECT_EQ(error, "");
    // Sector 1 is already reported erased and the EEPROM has no eraseable flag, which leaves
    // sector 2.
    ASSERT_EQ(Boot().Requests[w::kHdrSectorErase].size(), 1u);
    EXPECT_EQ(Boot().Requests[w::kHdrSectorErase][0], (Bytes{2}));
    // One re-read of the erased sector; no map scan.
    EXPECT_EQ(Boot().Requests[w::kHdrSectorInfo].size(), infoBefore + 1);
    EXPECT_EQ(fDevice->Count(), 3u);
}

} // namespace
} // namespace tandrel::device::testing
