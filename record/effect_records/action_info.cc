/*
 * Empties a record's recorder list when the record is destroyed.
 */
#include "record/effect_records/action_info.h"

ActionInfo::~ActionInfo() { recorder_list.clear(); }
