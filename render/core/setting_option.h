// Copies the option fields of an action record into an existing node (or node group): at scene
// build and for each option request. Render thread only.
#pragma once

#include <memory>

#include "record/effect_records/action_info.h"

class Node;
class RenderContext;

void ApplySettingOption(Node* node, const std::shared_ptr<ActionInfo>& info, RenderContext* context);
void ApplyGroupOption(Node* group, const std::shared_ptr<ActionInfo>& info);
