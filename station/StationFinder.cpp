/*
 * Enumerates the HID devices that carry the station's vendor and product ID, reads each one's
 * identity over a short connection and narrows the list to the stations a caller names.
 * ListStations takes a full snapshot of the bus, then opens, queries and closes one device after
 * the other on a single transport. SelectStations works on that result and goes back to the
 * stations only for a decimal selector that fits no path or USB serial number. SearchStation
 * stands apart: it walks the interfaces on the caller's component and leaves it connected when
 * exactly one open succeeded.
 */
#include "station/StationFinder.h"

#include <algorithm>
#include <optional>

#include "update/StationCheck.h"

namespace tandrel::station {

namespace {

// The wizard pauses this long before it opens each matching interface.
constexpr uint32_t kSearchPauseMs = 100;

// Walks the index up from 0 until GetDeviceList reports no further device. The list is complete
// before the caller opens anything, so opening and closing cannot disturb the walk.
std::vector<usb::HidDeviceInfo> Present(usb::THidUsb& usb) {
    std::vector<usb::HidDeviceInfo> present;
    int index = 0;
    std::string name;
    usb::HidDeviceInfo info;
    while (usb.GetDeviceList(index, name, info)) {
        present.push_back(info);
        ++index;
    }
    return present;
}

// Needs usb to be open already and leaves the closing to the caller. The station object only
// borrows the transport and is gone before that close. A mode still unknown after the update is
// taken as a missing reply, which is how Answered is derived.
void ReadIdentity(usb::THidUsb& usb, const TBusSelection& bus, TStationListing& listing) {
    listing.Opened = true;
    listing.Manufacturer = usb.ManufacturerStr();
    listing.Product = usb.ProductStr();
    listing.SerialNumber = usb.SerialNumberStr();
    device::TDevice station(&usb, nullptr);
    station.SetReceiveTimeOutCap(bus.ReceiveTimeOutCap);
    station.Update(true);
    listing.Mode = station.Mode();
    listing.FirmwareValid = station.FirmwareValid();
    listing.BootloaderVersion = station.BootloaderVersion();
    listing.FirmwareVersion = station.FirmwareVersion();
    listing.Answered = station.Mode() != device::dmUnknown;
}

// The serial number record of a listed station whose firmware runs and knows the configuration
// commands (opened briefly once more); nullopt for any other.
std::optional<uint32_t> ReadSerialRecord(const TBusSelection& bus, const TStationListing& listing) {
    // Decided from the listing alone, so a busy, silent or bootloader station costs no second
    // connection.
    if (!listing.Opened || listing.Mode != device::dmProgram ||
        listing.FirmwareVersion < update::kMinimumStationFirmware) {
        return std::nullopt;
    }
    auto usb = NewStationTransport(bus);
    if (!usb->Open(listing.Path)) {
        return std::nullopt;
    }
    std::optional<uint32_t> record;
    {
        // The inner scope ends the station object before Close, because it works on the transport
        // through a raw pointer.
        device::TDevice station(usb.get(), nullptr);
        station.SetReceiveTimeOutCap(bus.ReceiveTimeOutCap);
        station.Update(false);
        // The mode is asked again because the station may have changed it since it was listed; a
        // failed read leaves the record empty.
        if (uint32_t serial = 0;
            station.Mode() == device::dmProgram && station.VSM_ReadSerialNumber(serial)) {
            record = serial;
        }
    }
    usb->Close();
    return record;
}

// True when text is a serial number record in decimal (what a log or 'station serial' shows).
bool IsDecimal(const std::string& text) {
    // Ten digits are enough for the largest 32-bit value, 4294967295, and few enough that
    // std::stoull cannot overflow. A text such as 9999999999 passes too, but equals no 32-bit
    // record.
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each entry starts with its own line break, so the result can be appended straight after a colon.
std::string Describe(const std::vector<TStationListing>& stations) {
    std::string text;
    for (const auto& s : stations) {
        text += "\n  " + s.Path;
        if (!s.SerialNumber.empty()) {
            text += " (Seriennummer " + s.SerialNumber + ")";
        }
    }
    return text;
}

// Stations stays empty in a failed selection, even when earlier selectors had already matched.
TSelection Failed(TSelectionFailure failure, std::string text) {
    TSelection selection;
    selection.Failure = failure;
    selection.Text = std::move(text);
    return selection;
}

} // namespace

// ReceiveTimeOutCap has no place in these options; it is set on each station object after its
// construction.
usb::TUsbOptions MakeUsbOptions(const TBusSelection& bus) {
    usb::TUsbOptions options;
    options.UseHidraw = bus.UseHidraw;
    options.UseVirtualBus = bus.UseVirtualBus;
    options.VirtualBusDirectory = bus.BusDirectory;
    return options;
}

// The component comes back with its IDs set but not connected; opening and closing it is up to the
// caller.
std::unique_ptr<usb::THidUsb> NewStationTransport(const TBusSelection& bus) {
    auto usb = std::make_unique<usb::THidUsb>(MakeUsbOptions(bus));
    usb->SetVendorID(kStationVendorID);
    usb->SetProductID(kStationProductID);
    return usb;
}

std::string ListingName(const TStationListing& listing) {
    return listing.SerialNumber.empty() ? listing.Path : listing.SerialNumber;
}

// There is no default label: dmUnknown and a value outside the enumeration both reach the return
// after the switch. ModeText and ModePhrase are built the same way.
const char* ModeName(device::TDeviceMode mode) {
    switch (mode) {
    case device::dmProgram:
        return "program";
    case device::dmBootLoader:
        return "bootloader";
    case device::dmUnknown:
        break;
    }
    return "unknown";
}

const char* ModeText(device::TDeviceMode mode) {
    switch (mode) {
    case device::dmProgram:
        return "Firmware";
    case device::dmBootLoader:
        return "Bootloader";
    case device::dmUnknown:
        break;
    }
    return "unbekannt";
}

const char* ModePhrase(device::TDeviceMode mode) {
    switch (mode) {
    case device::dmProgram:
        return "mit ihrer Firmware";
    case device::dmBootLoader:
        return "in ihrem Bootloader";
    case device::dmUnknown:
        break;
    }
    return "in einem unbekannten Modus";
}

std::vector<TStationListing> ListStations(const TBusSelection& bus) {
    auto usb = NewStationTransport(bus);
    std::vector<TStationListing> stations;
    for (const usb::HidDeviceInfo& info : Present(*usb)) {
        TStationListing listing;
        listing.Path = info.Path;
        listing.Backend = usb->BackendKindFor(info.Path);
        usb::HidOpenFailure failure;
        const bool opened = usb->Open(info.Path, failure);
        listing.OpenError = failure.Reason;
        listing.OpenSystemCode = failure.SystemCode;
        if (opened) {
            ReadIdentity(*usb, bus, listing);
            // The same transport serves the next device. An already connected component answers an
            // open with true, so without this close the next path would be listed with this
            // station's identity.
            usb->Close();
        } else {
            // What the bus tells without opening (on hidraw udev's strings): a station that another
            // program holds can still be chosen by its serial number, and is then named busy.
            listing.Manufacturer = info.Manufacturer;
            listing.Product = info.Product;
            listing.SerialNumber = info.SerialNumber;
        }
        stations.push_back(std::move(listing));
    }
    return stations;
}

// The chosen stations come in the order of the selectors, not of the bus. The first selector that
// fails ends the choice.
TSelection SelectStations(const TBusSelection& bus, const std::vector<std::string>& selectors) {
    const std::vector<TStationListing> present = ListStations(bus);
    if (present.empty()) {
        return Failed(TSelectionFailure::NoStation, "Es wurde keine Zentrale gefunden.");
    }
    TSelection selection;
    if (selectors.empty()) {
        if (present.size() > 1) {
            return Failed(TSelectionFailure::Several,
                          "Es sind mehrere Zentralen angeschlossen; bitte mit --station eine auswählen:" +
                              Describe(present));
        }
        selection.Stations = present;
        return selection;
    }
    // The serial number records, read only when a selector names none of the USB strings: a station's
    // USB serial number may differ from the serial number its records, the log and 'station serial'
    // show, and either names it.
    std::optional<std::vector<std::optional<uint32_t>>> records;
    for (const std::string& selector : selectors) {
        const TStationListing* match = nullptr;
        int matches = 0;
        for (const auto& s : present) {
            // The check for an empty serial number keeps an empty selector from matching a station
            // that has none. Two stations with the same serial number both count, which ends as
            // Ambiguous.
            if (s.Path == selector || (!s.SerialNumber.empty() && s.SerialNumber == selector)) {
                match = &s;
                ++matches;
            }
        }
        if (matches == 0 && IsDecimal(selector)) {
            // Filled at most once per call, however many selectors need it, since each record
            // costs another connection. Entry i belongs to present[i], so stations without a
            // record still get an empty entry.
            if (!records) {
                records.emplace();
                for (const auto& s : present) {
                    records->push_back(ReadSerialRecord(bus, s));
                }
            }
            for (size_t i = 0; i < present.size(); ++i) {
                // Both sides are brought to plain decimal, so leading zeros do not matter: the
                // selector "000123" becomes "123" and fits the record 123.
                if ((*records)[i] &&
                    std::to_string(*(*records)[i]) == std::to_string(std::stoull(selector))) {
                    match = &present[i];
                    ++matches;
                }
            }
        }
        // Past this check match is set and points to the single station found.
        if (matches != 1) {
            return Failed(matches == 0 ? TSelectionFailure::NotFound : TSelectionFailure::Ambiguous,
                          (matches == 0 ? "Keine Zentrale passt zu '" : "Mehrere Zentralen passen zu '") +
                              selector + "'. Angeschlossen sind:" + Describe(present));
        }
        // Compared by path, so a station named once by its path and once by its serial number is
        // caught as well.
        for (const auto& chosen : selection.Stations) {
            if (chosen.Path == match->Path) {
                return Failed(TSelectionFailure::NamedTwice,
                              "Die Zentrale " + selector + " wurde mehrfach angegeben.");
            }
        }
        selection.Stations.push_back(*match);
    }
    return selection;
}

TSearchVerdict SearchStation(usb::TUSB& usb, const std::function<void(uint32_t)>& pause,
                             const TStopRequest& stop) {
    int index = 0;
    int found = 0;
    std::string deviceName;
    while (usb.GetDeviceList(index, deviceName)) {
        // An empty function means no pause. The stop request is asked after the pause, so one that
        // comes while waiting prevents the next open.
        if (pause) {
            pause(kSearchPauseMs);
        }
        if (stop.Requested()) {
            // A connection is exclusive: a search that ends without its one station holds none.
            usb.Close();
            return TSearchVerdict::Stopped;
        }
        // A station that another program holds does not open (busy) and so counts as not found.
        if (usb.Open(deviceName)) {
            // With one station connected, a second interface raises the count to 2 without a
            // change of connection; the walk still goes on to the end of the list.
            ++found;
        }
        ++index;
    }
    if (found == 0) {
        return TSearchVerdict::NoStation;
    }
    if (found > 1) {
        usb.Close();
        return TSearchVerdict::SeveralStations;
    }
    // The connection stays open here and passes to the caller with the component.
    return TSearchVerdict::OneStation;
}

} // namespace tandrel::station
