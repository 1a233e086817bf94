// The hub of one pipeline of plugins: its message centre and its links.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/thread/mutex.h"
#include "framework/core/msg_center.h"
#include "framework/core/plugin_interface.h"

class MicroCoreHandler {
 public:
  // Starts the task dispatcher; the destructor stops it again.
  MicroCoreHandler();
  MicroCoreHandler(const MicroCoreHandler&) = delete;
  MicroCoreHandler& operator=(const MicroCoreHandler&) = delete;
  virtual ~MicroCoreHandler();

  // 0; 0x80000066 for an empty plugin.
  int32_t RegisterPlugin(const std::shared_ptr<PluginInterface>& plugin);
  // Removes every link of the plugin, then the plugin from the message centre.
  int32_t UnregisterPlugin(const std::shared_ptr<PluginInterface>& plugin);
  // 0; -1 when an equal link exists; 0x80000066 for an empty end. Tells the destination, then
  // the source, on their queues.
  int32_t LinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                         const std::shared_ptr<PluginInterface>& destination,
                         const std::shared_ptr<LinkConf>& conf);
  // 0; 0x800003ea when no such link exists; 0x80000066 for an empty end.
  int32_t UnLinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                           const std::shared_ptr<PluginInterface>& destination,
                           const std::shared_ptr<LinkConf>& conf);
  // Tells both live ends that the link is gone.
  void UnlinkPluginByLinkInfo(const std::shared_ptr<PluginLink>& link);
  // Delivers an item straight to one plugin, without a link.
  int32_t SendData(const std::shared_ptr<PluginInterface>& plugin,
                   const std::shared_ptr<PluginData>& data);
  // 0x80000066 for id 0 or no message; 0x800003e9 without a message centre.
  int32_t SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg);
  // Drops the message centre and removes every link.
  void Clear();

  std::vector<std::shared_ptr<PluginLink>> GetLinks();

 private:
  std::shared_ptr<PluginLink> FindLink(const std::shared_ptr<PluginInterface>& source,
                                       const std::shared_ptr<PluginInterface>& destination,
                                       const std::shared_ptr<LinkConf>& conf);
  std::shared_ptr<PluginLink> FindLinkLocked(const std::shared_ptr<PluginInterface>& source,
                                             const std::shared_ptr<PluginInterface>& destination,
                                             const std::shared_ptr<LinkConf>& conf)
      PXNE_REQUIRES(mutex_);
  std::vector<std::shared_ptr<PluginLink>> TakeLinksOf(int32_t id);
  void RemoveLink(const std::shared_ptr<PluginLink>& link);

  Mutex mutex_;
  std::shared_ptr<MsgCenter> msg_center_ PXNE_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<PluginLink>> links_ PXNE_GUARDED_BY(mutex_);
};

std::shared_ptr<MicroCoreHandler> MakeMicroCoreHandler();

// The fixed build identifier printed when a micro core is made.
extern const char kMicroCoreRevision[];
