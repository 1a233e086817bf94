// Message type numbers. Each message class of the framework and of the media services has one
// number: the start of its family plus its place in the family (1, 2, ...). The numbers are
// constants, so they are the same in every run whatever order the library is loaded in. A type
// number is only ever compared with numbers of the same process.
#pragma once

#include <stdint.h>

// Family starts.
constexpr int64_t kMsgFamilyPluginState = 100100;   // prepare, play, stop, pause, unprepare, clock
constexpr int64_t kMsgFamilyMediaLink = 3000;       // MediaLinkConf; pool decode-group and track
// The video encoder's family has a start of its own: sharing one with the media links would let
// a message of one family pass for a class of the other wherever the number decides.
constexpr int64_t kMsgFamilyVideoEncoder = 7000;    // video encoder plugin
constexpr int64_t kMsgFamilyMuxer = 1000;
constexpr int64_t kMsgFamilyVideoDecoder = 4000;
constexpr int64_t kMsgFamilyAudioDecoder = 6000;
constexpr int64_t kMsgFamilyAudioPoolFrame = 200000;
constexpr int64_t kMsgFamilyAudioProcess = 201000;
constexpr int64_t kMsgFamilyAudioRender = 202000;
constexpr int64_t kMsgFamilyAudioPool = 203000;
constexpr int64_t kMsgFamilyVideoPool = 301000;
constexpr int64_t kMsgFamilyRender = 303000;
constexpr int64_t kMsgFamilyMediaSource = 400000;
constexpr int64_t kMsgFamilyTimeline = 402000;
constexpr int64_t kMsgFamilyRecorder = 500000;

// Every family start, for the check that no two families share numbers (none holds 1000 classes).
constexpr int64_t kMsgFamilyStarts[] = {
    kMsgFamilyPluginState, kMsgFamilyMediaLink,      kMsgFamilyVideoEncoder, kMsgFamilyMuxer,
    kMsgFamilyVideoDecoder, kMsgFamilyAudioDecoder,   kMsgFamilyAudioPoolFrame, kMsgFamilyAudioProcess,
    kMsgFamilyAudioRender,  kMsgFamilyAudioPool,      kMsgFamilyVideoPool,    kMsgFamilyRender,
    kMsgFamilyMediaSource,  kMsgFamilyTimeline,       kMsgFamilyRecorder};
constexpr int64_t kMsgFamilyMaxPlaces = 999;

constexpr int64_t MsgTypeNumber(int64_t family_start, int place) { return family_start + place; }

// The state and clock messages, in their family's order.
constexpr int64_t kPrepareMsgType = MsgTypeNumber(kMsgFamilyPluginState, 1);
constexpr int64_t kPlayMsgType = MsgTypeNumber(kMsgFamilyPluginState, 2);
constexpr int64_t kStopMsgType = MsgTypeNumber(kMsgFamilyPluginState, 3);
constexpr int64_t kPauseMsgType = MsgTypeNumber(kMsgFamilyPluginState, 4);
constexpr int64_t kUnprepareMsgType = MsgTypeNumber(kMsgFamilyPluginState, 5);
constexpr int64_t kClockMsgType = MsgTypeNumber(kMsgFamilyPluginState, 6);

// The conf type of media links: third of its family (1, 2, 4 and 5 belong to the media pool).
constexpr int64_t kMediaLinkConfType = MsgTypeNumber(kMsgFamilyMediaLink, 3);
