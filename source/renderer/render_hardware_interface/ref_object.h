// Render objects: the owner interface through which they reach the file-system service and
// the device, and run-time type records. Their counted base and pointer live in base/memory.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/memory/ref_object.h"

class FileSystem;
class RHIDevice;

class RenderOwner {
 public:
  virtual ~RenderOwner() = default;
  virtual std::shared_ptr<FileSystem>& GetFileService() = 0;
  virtual RefPtr<RHIDevice>& GetDevice() = 0;
};

struct TypeInfo {
  const TypeInfo* parent;
  int32_t type_id;
  const char* name;
};

// The program-wide class counter (shared with every other class id); ids start at 1.
int32_t GenerateTypeId();

class Object : public RefObject {
 public:
  virtual const char* GetTypeName() const { return "Object"; }
  virtual int32_t GetTypeId() const { return 0; }
  virtual const TypeInfo* GetTypeInfo() const { return StaticTypeInfo(); }
  static const TypeInfo* StaticTypeInfo();
};

// Gives a class its name, its id taken on first request and its type record.
#define RENDER_OBJECT_TYPE(ClassName)                                                   \
 public:                                                                                \
  static int32_t StaticTypeId() {                                                       \
    static const int32_t id = GenerateTypeId();                                         \
    return id;                                                                          \
  }                                                                                     \
  static const TypeInfo* StaticTypeInfo() {                                             \
    static const TypeInfo info = {Object::StaticTypeInfo(), StaticTypeId(), #ClassName}; \
    return &info;                                                                       \
  }                                                                                     \
  const char* GetTypeName() const override { return #ClassName; }                       \
  int32_t GetTypeId() const override { return StaticTypeId(); }                         \
  const TypeInfo* GetTypeInfo() const override { return StaticTypeInfo(); }
