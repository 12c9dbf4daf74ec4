// The path a real station takes: the wizard finds the simulated station behind an emulated
// /dev/hidrawN (umockdev) through the Linux hidraw backend and updates an erased handheld.
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "SimBus.h"
#include "WizardTestSupport.h"
#include "containers/Containers.h"
#include "device/BuildFirmware.h"
#include "device/VSM_ConfigCode.h"
#include "tests/usb/umockdev_sim.h"

namespace tandrel::app::testing {
namespace {

// Two clicks lead to the update page, where the run works on its own thread. Once that thread
// object is gone, the simulated flash is compared with images built here from firmware 261 and
// resources 256.
TEST(WizardOverHidraw, AnErasedHandheldIsUpdatedThroughTheKernelPath) {
    WizardStateHome(); // the run's flags note goes to the test's state folder
    testbed::UmockdevBed bed;
    ASSERT_TRUE(bed.Ok());
    sim::TSimStation station(FastStation({ErasedHandheld(12)}));
    // The node refers to the bed and the station, so it is declared after them and destroyed
    // before them.
    testbed::SimulatedStationNode node(bed, station);
    ASSERT_TRUE(node.Ok());
    TTemporarySettings settings;
    {
        usb::TUsbOptions options;
        options.UseHidraw = true;
        // Without the virtual bus the station can be found only through its device node, which the
        // DeviceName check confirms.
        options.UseVirtualBus = false;
        TWindowUnderTest window(options);
        window.Click("BitBtnNext");
        window.Click("BitBtnNext");
        ASSERT_EQ(window.ActivePageName(), QStringLiteral("TabSheetUpdate"));
        ASSERT_NE(window.Form->Device(), nullptr);
        EXPECT_EQ(window.Form->Device()->DeviceName(), node.DevNode());

        // The pointer turns null when the thread object is deleted, so a run that is already over
        // skips the wait.
        QPointer<TUpdateThread> thread = window.Form->UpdateThread();
        if (thread != nullptr) {
            QEventLoop loop;
            QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
            // Bounds the wait at 120 seconds, so a run that hangs cannot block the test program in
            // the loop.
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            if (thread != nullptr)
                loop.exec();
        }
        // Handles what is still queued for the window before its page and header are read.
        QApplication::processEvents();
        EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetSuccess"));
        EXPECT_EQ(window.Header(), QStringLiteral("Erfolgreich"));
    } // the transport closes before the node goes

    containers::TStringContainer firmware;
    ASSERT_TRUE(firmware.ReloadRes("Firmware", 261));
    std::string error;
    const device::TFlashImage image = device::BuildFirmwareEx(0, 1024, 0x10000, "", &firmware, error);
    ASSERT_TRUE(image) << error;
    containers::TBinaryContainer resources;
    ASSERT_TRUE(resources.ReloadRes("Resources", 256));
    node.Pump().WithStation([&](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(12);
        // The first 16 bytes are the control block, left out here and checked by its letter 'Q'
        // below; an erased block would hold 0xFF there. The resource block is 8 bytes long and
        // treated likewise.
        EXPECT_TRUE(h.FlashEquals(16, image.Bytes().subspan(16)));
        EXPECT_TRUE(h.FlashEquals(h.Config().ResourceOffset + 8, resources.Data().subspan(8)));
        EXPECT_EQ(h.FirmwareControlBlock()[1], 'Q');
        EXPECT_EQ(h.ResourceControlBlock()[0], 'T');
        // Exactly one reset: neither a run that leaves it out nor one that repeats it passes.
        EXPECT_EQ(h.ResetCount(), 1u);
        return 0;
    });
}

} // namespace
} // namespace tandrel::app::testing
