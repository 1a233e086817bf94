// The lowest layer of every media component: identity, micro core, own task queue, and the small
// types that travel through the framework (data items, messages, links).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "framework/fw_result.h"
#include "framework/task/core_task.h"
#include "framework/task/serial_task_queue.h"

class MicroCoreHandler;
class PluginLink;

// Base of everything sent over a link or delivered as data.
class PluginData {
 public:
  // Data kinds.
  enum Kind : int32_t {
    kAudioPacket = 1,
    kAudioFrame = 2,
    kVideoPacket = 10,
    kVideoFrame = 11,
    kOther = -1,
  };
  explicit PluginData(int32_t kind) : kind_(kind) {}
  virtual ~PluginData();
  int32_t kind() const { return kind_; }

 private:
  const int32_t kind_;
};

// Base of every message sent to a plugin id.
class PluginMsg {
 public:
  explicit PluginMsg(int64_t type) : type_(type) {}
  virtual ~PluginMsg();
  int64_t type() const { return type_; }

 private:
  const int64_t type_;
};

// Description of a link, supplied by whoever makes it.
class LinkConf {
 public:
  explicit LinkConf(int64_t type) : type_(type) {}
  virtual bool Equals(const LinkConf& other) const = 0;
  virtual std::string ToString() const = 0;
  virtual ~LinkConf();
  int64_t type() const { return type_; }

 private:
  const int64_t type_;
};

class PluginInterface : public std::enable_shared_from_this<PluginInterface> {
 public:
  // stats: counters for the queue, or empty for its own.
  PluginInterface(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
                  const std::string& short_name, std::shared_ptr<TaskQueueStats> stats,
                  int32_t thread_mode);
  PluginInterface(const PluginInterface&) = delete;
  PluginInterface& operator=(const PluginInterface&) = delete;
  virtual ~PluginInterface();

  virtual int32_t OnReceiveData(const std::shared_ptr<PluginData>& data,
                                const std::shared_ptr<PluginLink>& link);
  virtual int32_t OnReceiveMessage(const std::shared_ptr<PluginMsg>& msg);
  virtual int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) = 0;
  virtual int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) = 0;
  virtual int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) = 0;
  virtual int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) = 0;
  // Registers with the micro core.
  virtual int32_t CommonInit();
  // Unregisters (removing the plugin's links) and stops the queue for good.
  virtual int32_t CommonUninit();

  const std::shared_ptr<SerialTaskQueue>& GetTaskQueue() const { return queue_; }
  MicroCoreHandler* GetMicroCore() const { return micro_core_; }
  // "<address>_<full name>_<id>".
  std::string Describe() const;

  int32_t id() const { return id_; }
  // The long name followed by the id.
  const std::string& full_name() const { return full_name_; }
  const std::string& short_name() const { return short_name_; }
  int32_t thread_mode() const { return thread_mode_; }

 private:
  void CreateTaskQueue(std::shared_ptr<TaskQueueStats> stats);

  MicroCoreHandler* const micro_core_;
  std::string full_name_;
  const std::string short_name_;
  const int32_t id_;
  std::shared_ptr<SerialTaskQueue> queue_;
  const int32_t thread_mode_;
};

// The one delivery of an item (already counted as posted) to a plugin, over a link or none: at
// once on the calling thread for an inline queue, otherwise a data task on the plugin's queue.
int32_t DeliverPluginData(const std::shared_ptr<PluginInterface>& destination,
                          const std::shared_ptr<PluginData>& data,
                          const std::shared_ptr<PluginLink>& link, int cls, const Location& location);

// One connection from a source plugin to a destination plugin. Keeps neither alive.
class PluginLink : public std::enable_shared_from_this<PluginLink> {
 public:
  static std::shared_ptr<PluginLink> Create(const std::shared_ptr<PluginInterface>& source,
                                            const std::shared_ptr<PluginInterface>& destination,
                                            std::shared_ptr<LinkConf> conf);
  PluginLink(const std::shared_ptr<PluginInterface>& source,
             const std::shared_ptr<PluginInterface>& destination, std::shared_ptr<LinkConf> conf);
  virtual ~PluginLink();

  // Delivers one item to the destination: a data task on its queue, or at once for an inline
  // queue. 0; 0x80000066 no item; 0x800003e9 an end is gone or the destination stopped; -1 the
  // destination's data lane is full.
  int32_t SendData(const std::shared_ptr<PluginData>& data);
  // Same ends (by id) and an equal conf.
  bool Matches(const std::shared_ptr<PluginInterface>& source,
               const std::shared_ptr<PluginInterface>& destination,
               const std::shared_ptr<LinkConf>& conf) const;

  std::shared_ptr<PluginInterface> GetDestination() const { return destination_.lock(); }
  std::shared_ptr<PluginInterface> GetSource() const { return source_.lock(); }
  const std::shared_ptr<LinkConf>& GetConf() const { return conf_; }

 private:
  std::weak_ptr<PluginInterface> destination_;
  std::weak_ptr<PluginInterface> source_;
  std::shared_ptr<LinkConf> conf_;
};
