/*
 * Follows GPU errors and device loss from the WebGPU callbacks, through the state kept in a
 * DeviceErrors, to the result of check(). The first group of cases needs no GPU: it calls the
 * installed callbacks directly with chosen types and texts. The LavapipeErrors cases provoke real
 * validation errors and destroy real devices, then look at the same state through the device, its
 * queue and its readback. In both groups a stored error is handed out once and ahead of a loss,
 * while a loss is repeated by later checks.
 */
#include "vexora/webgpu/backend/device_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gpu_helpers.hpp"

namespace vexora::webgpu {
namespace {

// Calls the callbacks that attach installs, as the implementation would.
struct Installed {
  // The descriptor's userdata1 is the address of this member, so an Installed has to stay where it
  // was built. A copy would still report into the original.
  DeviceErrors errors;
  WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;

  // Both members are initialised before this body runs, so attach writes into a descriptor that
  // already holds its defaults.
  Installed() { DeviceErrors::attach(descriptor, errors); }
  void uncaptured(WGPUErrorType type, WGPUStringView message) {
    const auto& info = descriptor.uncapturedErrorCallbackInfo;
    // There is no device here, so the handle is null and the callback can reach its state only
    // through the two userdata values.
    info.callback(nullptr, type, message, info.userdata1, info.userdata2);
  }
  void lost() {
    const auto& info = descriptor.deviceLostCallbackInfo;
    info.callback(nullptr, WGPUDeviceLostReason_Destroyed, WGPUStringView{"gone", 4},
                  info.userdata1, info.userdata2);
  }
  std::string check_text() {
    // This is a real check that takes the pending error with it, so two calls in a row can give
    // different texts.
    auto result = errors.check();
    return result.ok() ? std::string("ok") : result.error().text();
  }
};

WGPUStringView view(const char* text, std::size_t length) { return WGPUStringView{text, length}; }

TEST(DeviceErrors, AttachInstallsSpontaneousLossCallback) {
  Installed installed;
  // AllowSpontaneous lets the implementation report the loss at any time, without waiting for
  // someone to process events.
  EXPECT_EQ(installed.descriptor.deviceLostCallbackInfo.mode, WGPUCallbackMode_AllowSpontaneous);
  EXPECT_EQ(installed.descriptor.uncapturedErrorCallbackInfo.userdata1, &installed.errors);
}

TEST(DeviceErrors, FirstMessageIsReportedOnceAndCopiedByLength) {
  Installed installed;
  // The length 13 ends the view after "first message". Reading on to the terminator would bring in
  // " and more" and fail the comparison below.
  installed.uncaptured(WGPUErrorType_Validation, view("first message and more", 13));
  // This arrives while the first error is still pending and is dropped, which is why the second
  // check gives "ok".
  installed.uncaptured(WGPUErrorType_Internal, view("second", 6));
  EXPECT_EQ(installed.check_text(), "GPU runtime operation failed: first message");
  EXPECT_EQ(installed.check_text(), "ok");
}

TEST(DeviceErrors, OutOfMemoryHasAFixedMessage) {
  Installed installed;
  // The error type alone decides the text here; the message passed in does not appear in the
  // result.
  installed.uncaptured(WGPUErrorType_OutOfMemory, view("allocation of 12 GiB failed", 27));
  EXPECT_EQ(installed.check_text(), "GPU runtime operation failed: Out of Memory");
}

TEST(DeviceErrors, PendingErrorComesBeforeLossWhichStays) {
  Installed installed;
  installed.uncaptured(WGPUErrorType_Validation, view("bad copy", 8));
  installed.lost();
  // The loss does not displace the stored error: both flags are up until a check takes the error.
  EXPECT_EQ(installed.errors.flags(), DeviceErrors::kErrorPending | DeviceErrors::kDeviceLost);
  EXPECT_EQ(installed.check_text(), "GPU runtime operation failed: bad copy");
  EXPECT_EQ(installed.check_text(), "device lost");
  EXPECT_EQ(installed.check_text(), "device lost");
}

TEST(DeviceErrors, LostParentDeviceTextIsTheLoss) {
  // wgpu-native reports most uses of a lost device this way; the device-lost
  // callback is not called for them.
  const char lost[] =
      "Validation Error\n\nCaused by:\n  In wgpuQueueWriteBuffer\n    Parent device is lost";
  Installed installed;
  installed.uncaptured(WGPUErrorType_Validation, view("bad copy", 8));
  // The array's size includes the terminating zero, hence the minus one. The words that mark a
  // loss stand at the end of a longer nested message, so a match on the beginning would miss them.
  installed.uncaptured(WGPUErrorType_Validation, view(lost, sizeof lost - 1));
  EXPECT_EQ(installed.errors.flags(), DeviceErrors::kErrorPending | DeviceErrors::kDeviceLost);
  // The count covers both callbacks, including the one that was turned into a loss.
  EXPECT_EQ(installed.errors.reported(), 2u);
  EXPECT_EQ(installed.check_text(), "GPU runtime operation failed: bad copy");
  EXPECT_EQ(installed.check_text(), "device lost");
  EXPECT_EQ(installed.check_text(), "device lost");

  Installed alone;
  // WGPU_STRLEN marks a zero-terminated text, so the loss has to be recognised without an explicit
  // length. Only the loss flag is set afterwards: the text is not stored as an error as well.
  alone.uncaptured(WGPUErrorType_Validation, view(lost, WGPU_STRLEN));
  EXPECT_EQ(alone.errors.flags(), DeviceErrors::kDeviceLost);
  EXPECT_EQ(alone.check_text(), "device lost");
  // Other texts stay errors of their own.
  Installed other;
  // Part of the phrase is not enough to count as a loss.
  other.uncaptured(WGPUErrorType_Validation, view("Parent device", 13));
  EXPECT_EQ(other.check_text(), "GPU runtime operation failed: Parent device");
  EXPECT_EQ(other.check_text(), "ok");
}

TEST(DeviceErrors, UnusableStateIsReportedByEveryCheck) {
  Installed installed;
  installed.uncaptured(WGPUErrorType_Validation, view("kept back", 9));
  // Marked only after an error is pending, so the checks below have a reason to look at the state
  // and find it unavailable.
  installed.errors.mark_unusable();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(installed.check_text(),
              "GPU runtime operation failed: GPU diagnostic state is unavailable");
  }
  // The failed checks leave the pending flag up. Were it cleared, the next check would wrongly
  // answer "ok".
  EXPECT_EQ(installed.errors.flags(), DeviceErrors::kErrorPending);
  // Later errors are lost rather than stored in a state nobody trusts.
  installed.uncaptured(WGPUErrorType_Validation, view("later", 5));
  EXPECT_EQ(installed.check_text(),
            "GPU runtime operation failed: GPU diagnostic state is unavailable");
}

TEST(DeviceErrors, CleanCheckDoesNotTakeTheLock) {
  // With nothing pending the check never looks behind the lock, so even an
  // unusable lock does not fail it.
  Installed installed;
  installed.errors.mark_unusable();
  EXPECT_EQ(installed.check_text(), "ok");
  installed.lost();
  EXPECT_EQ(installed.check_text(), "device lost");
}

// A buffer that WebGPU validation refuses, made directly through the C API.
void invalid_buffer(const WebGpuDevice& device, WGPUBufferUsage usage, std::uint64_t size) {
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.usage = usage;
  descriptor.size = size;
  WGPUBuffer buffer = device.library().wgpuDeviceCreateBuffer(device.raw(), &descriptor);
  // The handle can be non-null even though the buffer is invalid, and it then still has to be
  // released.
  if (buffer != nullptr) device.library().wgpuBufferRelease(buffer);
}

TEST(LavapipeErrors, FirstOfTwoValidationErrorsIsReportedAtTheNextCheck) {
  const WebGpuDevice& device = testing::device().device;
  // The device is shared with other cases; an error left over from one of them would be taken for
  // the first one here.
  ASSERT_TRUE(device.errors()->check().ok());
  // WebGPU does not allow MapRead together with MapWrite. The size of 16 is fine, so the usage is
  // the only thing refused.
  invalid_buffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite, 16);
  // The usage is valid and the size is not: 1 << 60 is 1152921504606846976, the number searched
  // for below to show that this second error was left out.
  invalid_buffer(device, WGPUBufferUsage_CopyDst, std::uint64_t{1} << 60);
  device.library().wgpuDevicePoll(device.raw(), 0, nullptr);
  auto first = device.errors()->check();
  ASSERT_FALSE(first.ok());
  const std::string text = first.error().text();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("GPU runtime operation failed: ", 0), 0u);
  EXPECT_NE(text.find("MAP_READ | MAP_WRITE"), std::string::npos) << text;
  EXPECT_EQ(text.find("1152921504606846976"), std::string::npos) << text;
  EXPECT_TRUE(device.errors()->check().ok());
}

TEST(LavapipeErrors, DestroyedDeviceReportsTheErrorThenLossEveryTime) {
  // The case destroys its device, so it must not use the shared one.
  gpu::OpenedDevice<WebGpuDevice> opened = testing::take_device();
  WebGpuDevice& device = opened.device;
  ASSERT_TRUE(device.errors()->check().ok());
  // Raised before the destruction, so that an error and a loss are both waiting when the checks
  // start.
  invalid_buffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite, 16);
  device.destroy();
  device.library().wgpuDevicePoll(device.raw(), 0, nullptr);
  auto first = device.errors()->check();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind(), gpu::GpuError::Kind::Runtime);
  EXPECT_NE(first.error().text().find("MAP_READ | MAP_WRITE"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    auto later = device.errors()->check();
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().text(), "device lost");
  }
}

TEST(LavapipeErrors, DeviceDestroyedBehindOurBackIsSeenAsLossAndNothingIsSubmitted) {
  // Destroyed through the C API, so only the implementation's own reports
  // can tell: its error texts for uses of the lost device.
  gpu::OpenedDevice<WebGpuDevice> opened = testing::take_device();
  WebGpuDevice& device = opened.device;
  // Both buffers are made while the device is alive, so later failures come from the loss and not
  // from an invalid buffer.
  WebGpuBuffer readback =
      testing::make_buffer(device, 16, BufferUsage::MAP_READ | BufferUsage::COPY_DST);
  WebGpuBuffer source = testing::make_buffer(device, 16, BufferUsage::COPY_SRC);
  ASSERT_TRUE(device.errors()->check().ok());
  device.library().wgpuDeviceDestroy(device.raw());
  // The result is not looked at; the call is made so that the implementation reports a use of the
  // lost device.
  auto after = device.create_buffer(BufferDesc{"after loss", 16, BufferUsage::COPY_DST});
  EXPECT_NE(device.errors()->flags() & DeviceErrors::kDeviceLost, 0);
  // Submitting on the lost device would abort the process; it returns.
  WebGpuCommandEncoder encoder = device.create_command_encoder();
  encoder.copy_buffer_to_buffer(source, readback, 16);
  const std::uint64_t index = opened.queue.submit_tracked(std::move(encoder));
  // The index is used up even though the device is lost, so the numbering of submissions keeps
  // advancing.
  EXPECT_EQ(opened.queue.next_submission(), index + 1);
  auto read = opened.queue.read_buffer_blocking(device, readback, 16);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "device lost");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testing::check_text(device), "device lost");
}

TEST(LavapipeErrors, ReadbackAndCompilationOnADeviceDestroyedBehindOurBackSayDeviceLost) {
  // Nothing touches the device between its destruction and the first call, so each order makes a
  // different operation the one that discovers the loss.
  for (const bool compile_first : {true, false}) {
    SCOPED_TRACE(compile_first ? "compilation first" : "readback first");
    gpu::OpenedDevice<WebGpuDevice> opened = testing::take_device();
    WebGpuDevice& device = opened.device;
    WebGpuBuffer readback =
        testing::make_buffer(device, 16, BufferUsage::MAP_READ | BufferUsage::COPY_DST);
    ASSERT_TRUE(device.errors()->check().ok());
    device.library().wgpuDeviceDestroy(device.raw());
    // An ASSERT leaves only the lambda it stands in, so the other operation still runs after a
    // failure.
    auto compile = [&] {
      auto module = device.create_shader_module(
          {"after loss", "@compute @workgroup_size(1) fn main() {}"});
      ASSERT_FALSE(module.ok());
      EXPECT_EQ(module.error().text(), "device lost");
    };
    auto read = [&] {
      auto bytes = opened.queue.read_buffer_blocking(device, readback, 16);
      ASSERT_FALSE(bytes.ok());
      EXPECT_EQ(bytes.error().text(), "device lost");
    };
    if (compile_first) {
      compile();
      read();
    } else {
      read();
      compile();
    }
    EXPECT_EQ(testing::check_text(device), "device lost");
  }
}

}  // namespace
}  // namespace vexora::webgpu
