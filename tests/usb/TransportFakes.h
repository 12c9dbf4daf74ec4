// Backends the transport tests script by hand, for what a virtual bus device cannot do: a write that
// fails, a removal notice in the letter case the test chooses, a backend whose paths carry no
// identifiers, one that refuses every open.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "usb/HidBackend.h"
#include "usb/Signal.h"

namespace tandrel::usb::testing {

// A connection whose writes the test can make fail; it never delivers input.
class TScriptedConnection : public IHidConnection {
public:
    TScriptedConnection() : fGone(TSignal::Latched) {}
    TWaitHandle PollFd() const override { return fGone.Handle(); }
    uint16_t InputReportByteLength() const override { return 65; }
    uint16_t OutputReportByteLength() const override { return 65; }
    std::string ManufacturerString() const override { return {}; }
    std::string ProductString() const override { return {}; }
    std::string SerialNumberString() const override { return {}; }
    HidIoResult ReadReport(std::span<uint8_t>, size_t& length) override {
        length = 0;
        return fGone.IsSet() ? HidIoResult::Gone : HidIoResult::WouldBlock;
    }
    // The device goes: reads end with Gone, as on a broken connection.
    void Vanish() { fGone.Set(); }
    HidIoResult WriteReport(std::span<const uint8_t> report) override {
        std::lock_guard lock(Lock);
        if (FailNext > 0) {
            --FailNext;
            return HidIoResult::Error;
        }
        Written.emplace_back(report.begin(), report.end());
        return HidIoResult::Ok;
    }
    std::mutex Lock;
    int FailNext = 0;
    std::vector<std::vector<uint8_t>> Written;

private:
    TSignal fGone; // readable only once the device has gone
};

class TScriptedBackend : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {{"/scripted/0", 0x16D0, 0x04D3, "", "", ""}}; }
    bool OwnsPath(const std::string& p) const override { return p == "/scripted/0"; }
    std::unique_ptr<IHidConnection> Open(const std::string&, HidOpenFailure& failure) override {
        failure = {};
        auto c = std::make_unique<TScriptedConnection>();
        Last = c.get();
        return c;
    }
    std::unique_ptr<IHidMonitor> CreateMonitor() override {
        auto m = std::make_unique<TScriptedMonitor>();
        Monitor = m.get();
        return m;
    }
    // A monitor the test feeds by hand.
    class TScriptedMonitor : public IHidMonitor {
    public:
        TWaitHandle PollFd() const override { return fReady.Handle(); }
        std::vector<HidChange> Drain() override {
            fReady.IsSet();
            std::lock_guard lock(fLock);
            return std::exchange(fChanges, {});
        }
        void Push(HidChange::Kind what, const std::string& path) {
            {
                std::lock_guard lock(fLock);
                fChanges.push_back({what, path});
            }
            fReady.Set();
        }

    private:
        TSignal fReady;
        std::mutex fLock;
        std::vector<HidChange> fChanges;
    };
    TScriptedConnection* Last = nullptr;
    TScriptedMonitor* Monitor = nullptr;
};

// A backend whose paths do not carry the identifiers (like hidraw): vendor and product decide.
class TFakeIdBackend : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override {
        return {{"/fake/0", 0x16D0, 0x04D3, "", "", ""}, {"/fake/1", 0x16D0, 0x0001, "", "", ""}};
    }
    bool OwnsPath(const std::string& p) const override { return p.rfind("/fake/", 0) == 0; }
    std::unique_ptr<IHidConnection> Open(const std::string&, HidOpenFailure& failure) override {
        failure = {HidOpenError::Failed, 0};
        return nullptr;
    }
    std::unique_ptr<IHidMonitor> CreateMonitor() override { return nullptr; }
};

// Refuses every open with the reason it is given.
class TRefusingBackend : public IHidBackend {
public:
    explicit TRefusingBackend(HidOpenError reason) : fReason(reason) {}
    std::vector<HidDeviceInfo> Enumerate() override { return {{"/refusing/0", 0x16D0, 0x04D3, "", "", ""}}; }
    bool OwnsPath(const std::string& p) const override { return p == "/refusing/0"; }
    std::unique_ptr<IHidConnection> Open(const std::string&, HidOpenFailure& failure) override {
        failure = {fReason, 0};
        return nullptr;
    }
    std::unique_ptr<IHidMonitor> CreateMonitor() override { return nullptr; }

private:
    HidOpenError fReason;
};

} // namespace tandrel::usb::testing
