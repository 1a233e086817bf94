/*
 * Builds one capture out of several and passes each call on to them in the order they were added.
 * Activation goes straight to the children, so the composite's own count stays at 0. Registration
 * is all or nothing: one refusing child undoes the rest.
 */
#include "crash/capture/tarzo_android_crash_capture.h"

#include "base/device/device_info.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/java/tarzo_java_crash_capture.h"
#include "crash/native/tarzo_native_crash_capture.h"

std::shared_ptr<TarzoCaptureBase> TarzoAndroidCrashCapture::Create(std::shared_ptr<TarzoCrashSdkProvider> provider,
                                                                   std::shared_ptr<TarzoCrashLogFile> file,
                                                                   TarzoCrashCallback callback) {
  return CreateWith(std::move(provider), std::move(file), std::move(callback),
                    {TarzoNativeCrashCapture::GetInstance(), TarzoJavaCrashCapture::GetInstance()});
}

std::shared_ptr<TarzoAndroidCrashCapture> TarzoAndroidCrashCapture::CreateWith(
    std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
    TarzoCrashCallback callback, const std::vector<std::shared_ptr<TarzoCaptureBase>>& children) {
  if (CrashDeviceModel().empty()) SetCrashDeviceTexts(DeviceInfo::GetModel(), DeviceInfo::GetOsVersion());
  auto composite = std::make_shared<TarzoAndroidCrashCapture>();
  // Must come before the children are added, as AddCapture hands them what Init stored here. The
  // provider is held weakly, so the caller has to keep its own reference or the children get null.
  composite->Init(std::move(provider), std::move(file), std::move(callback));
  for (const auto& child : children) composite->AddCapture(child);
  return composite;
}

void TarzoAndroidCrashCapture::AddCapture(const std::shared_ptr<TarzoCaptureBase>& child) {
  if (!child) return;
  child->Init(provider(), log_file_, callback_);
  children_.push_back(child);
}

void TarzoAndroidCrashCapture::Activate() {
  for (const auto& child : children_) child->Activate();
}

void TarzoAndroidCrashCapture::Deactivate() {
  for (const auto& child : children_) child->Deactivate();
}

bool TarzoAndroidCrashCapture::Register() {
  for (const auto& child : children_) {
    if (!child->TryRegister()) {
      // Reaches every child, also those after the failing one, so a child's UnRegister must cope
      // with never having been registered.
      TryUnRegister();
      return false;
    }
  }
  if (children_.empty()) {
    TryUnRegister();
    return false;
  }
  return true;
}

void TarzoAndroidCrashCapture::UnRegister() {
  for (const auto& child : children_) child->TryUnRegister();
}
