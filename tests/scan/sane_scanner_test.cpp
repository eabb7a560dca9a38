// The SANE scanner layer against SANE's own `test` backend (its virtual devices test:0 and
// test:1): the device list, a page of the asked size in colour and grey, a cancelled scan, an
// unknown device and a missing library.
#include <gtest/gtest.h>

#include "sane_test_config.h"
#include "scan/sane_scanner.h"

using namespace kest::scan;

namespace {

TEST(Sane, TestBackendListsItsDevicesAndScansTheAskedSize) {
    SaneTestConfig config;
    SaneSession session;
    ASSERT_TRUE(session.available()) << session.error();
    const std::vector<ScannerDevice> devices = session.devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].name, "test:0");
    EXPECT_EQ(devices[0].model, "frontend-tester");

    ScanRequest request;
    // The test device sets its area in whole millimetres; at 254 dpi one is 10 pixels.
    request.dpi = 254;
    request.widthMm = 20;
    request.heightMm = 15;
    int calls = 0;
    const ScanResult colour =
        session.scan("test:0", request, [&calls](int64_t, int64_t) { return ++calls > 0; });
    ASSERT_EQ(colour.outcome, ScanOutcome::Done) << colour.detail;
    EXPECT_EQ(colour.image.width, 200);
    EXPECT_EQ(colour.image.height, 150);
    EXPECT_EQ(colour.image.rgb.size(), 200u * 150u * 3u);
    EXPECT_GT(calls, 0);

    request.colour = false;
    request.dpi = 127;
    const ScanResult grey = session.scan("test:1", request);
    ASSERT_EQ(grey.outcome, ScanOutcome::Done) << grey.detail;
    EXPECT_EQ(grey.image.width, 100);
    EXPECT_EQ(grey.image.height, 75);
}

TEST(Sane, CancelUnknownDeviceAndMissingLibrary) {
    SaneTestConfig config;
    {
        SaneSession session;
        ASSERT_TRUE(session.available()) << session.error();
        const ScanResult cancelled =
            session.scan("test:0", ScanRequest{}, [](int64_t, int64_t) { return false; });
        EXPECT_EQ(cancelled.outcome, ScanOutcome::Cancelled);
        EXPECT_TRUE(cancelled.image.empty());
        const ScanResult unknown = session.scan("nosuch:9", ScanRequest{});
        EXPECT_EQ(unknown.outcome, ScanOutcome::Failed);
        EXPECT_EQ(unknown.failure, ScanFailure::Invalid);
        EXPECT_FALSE(unknown.detail.empty());
    }
    SaneSession missing("libsane-not-installed.so.1");
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.failure(), ScanFailure::NoLibrary);
    EXPECT_FALSE(missing.error().empty());
    EXPECT_EQ(missing.scan("test:0", ScanRequest{}).failure, ScanFailure::NoLibrary);
    EXPECT_TRUE(missing.devices().empty());
}

}  // namespace
