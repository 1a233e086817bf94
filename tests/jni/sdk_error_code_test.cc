// The error-code table as Java reads it through VantorErrorCode.nativeGetErrorCodeMessage.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/error_code.h"
#include "tests/harness/jvm.h"

namespace {

// The message of code as a Java string, back in (modified) UTF-8, and its length in UTF-16 units.
struct JavaMessage {
  std::string utf8;
  jsize chars = -1;
};

JavaMessage MessageFromJava(int code) {
  JNIEnv* env = pxne::test::Env();
  static jclass cls = static_cast<jclass>(
      env->NewGlobalRef(pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/common/VantorErrorCode")));
  static jmethodID m = env->GetStaticMethodID(cls, "nativeGetErrorCodeMessage", "(I)Ljava/lang/String;");
  JavaMessage out;
  auto s = static_cast<jstring>(env->CallStaticObjectMethod(cls, m, code));
  EXPECT_FALSE(pxne::test::ClearException(env)) << code;
  if (!s) return out;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  out.utf8 = chars;
  out.chars = env->GetStringLength(s);
  env->ReleaseStringUTFChars(s, chars);
  env->DeleteLocalRef(s);
  return out;
}

struct Range {
  int first, last;  // first >= last
};

// Every block of the table; each range is complete.
const Range kBlocks[] = {
    {0, -4},
    {-10000000, -10000010},
    {-10001000, -10001014},
    {-10002000, -10002005},
    {-10003000, -10003013}, {-10003101, -10003107}, {-10003201, -10003213}, {-10003301, -10003304},
    {-10003401, -10003405},
    {-10004000, -10004011}, {-10004101, -10004109}, {-10004201, -10004217}, {-10004301, -10004306},
    {-10004308, -10004316},
    {-10005000, -10005022},
    {-10006000, -10006015},
    {-10007000, -10007014},
    {-10008000, -10008008},
    {-10009000, -10009012},
    {-10010000, -10010003},
    {-20000000, -20000000},
    {-20001000, -20001000}, {-20001003, -20001008},
    {-20002000, -20002006},
    {-20003000, -20003022},
    {-20004000, -20004021},
    {-20005000, -20005008},
    {-20006000, -20006002},
    {-20007000, -20007007},
    {-20008000, -20008013},
    {-20009000, -20009001},
    {-20010000, -20010004},
    {-20011000, -20011024},
    {-20012000, -20012003},
};

// Messages that other parts of the system (and the Java layer's users) rely on, byte for byte.
struct Quoted {
  int code;
  const char* message;
};
const Quoted kQuoted[] = {
    {0, "成功"},
    {-1, "失败"},
    {-2, "参数错误"},
    {-3, "未知错误"},
    {-4, "状态错误"},
    {-10000000, "MDF起始错误段"},
    {-10000005, "消息队列满"},
    {-10001000, "封装模块起始错误段"},
    {-10001003, "创建封装流失败"},
    {-10001005, "写入封装数据包失败"},
    {-10001007, "封装服务状态异常"},
    {-10001008, "写入封装文件头失败"},
    {-10001009, "写入封装文件尾失败"},
    {-10001010, "函数传入参数错误，如传入空的输入路径名、输出路径名、音频采样率、音频通道数、分辨率等"},
    {-10001012, "创建封装流失败"},
    {-10001013, "创建封装上下文失败"},
    {-10001014, "创建封装IO上下文失败"},
    {-10002000, "解封装起始错误段"},
    {-10003000, "视频编码组件起始错误段"},
    {-10004000, "视频解码起始段"},
    {-10004201, "Android硬解不支持，因为命中黑名单"},
    {-10005000, "音频编码组件起始错误段"},
    {-10006000, "音频解码组件起始错误段"},
    {-10007000, "渲染错误码起始字段"},
    {-10008000, "数据池开始错误码"},
    {-10008003, "磁盘空间不足"},
    {-10009000, "音频处理起始段"},
    {-10010000, "音频渲染起始段"},
    {-20000000, "短视频开始段"},
    {-20003000, "param开始段"},
    {-20003003, "输入路径为空"},
    {-20003009, "视频尺寸设置不正确"},
    {-20003010, "视频或音频时长设置异常"},
    {-20003012, "资源解析异常"},
    {-20004000, "media错误开始段"},
    {-20004002, "不支持的音频格式"},
    {-20005000, "IO开始段"},
    {-20007000, "缩略图开始段"},
    {-20008000, "录制开始段"},
    {-20008011, "录制service 状态错误"},
    {-20010000, "转码错误码起始字段"},
    {-20010001, "转码状态错误"},
    {-20010002, "错误的转码参数"},
    {-20010003, "转码退后台错误"},
    {-20010004, "转码初始化参数无效"},
    {-20011000, "编辑错误码起始字段"},
    {-20012000, "上传起始错误码"},
};

}  // namespace

TEST(ErrorCodeTable, RowsAreTheBlocksInDescendingOrder) {
  std::vector<int> expected;
  for (const Range& r : kBlocks)
    for (int c = r.first; c >= r.last; --c) expected.push_back(c);
  ASSERT_EQ(expected.size(), 343u);
  ASSERT_EQ(kErrorCodeRowCount, 343);
  for (int i = 0; i < kErrorCodeRowCount; ++i) {
    EXPECT_EQ(kErrorCodeRows[i].code, expected[i]) << "row " << i;
    ASSERT_NE(kErrorCodeRows[i].message, nullptr);
    EXPECT_GT(strlen(kErrorCodeRows[i].message), 0u) << kErrorCodeRows[i].code;
    if (i > 0) {
      EXPECT_LT(kErrorCodeRows[i].code, kErrorCodeRows[i - 1].code) << "row " << i;
    }
  }
  EXPECT_EQ(ErrorCodeMessages::Get().size(), 343u);
}

TEST(ErrorCodeTable, EveryRowReachesJavaUnchanged) {
  for (int i = 0; i < kErrorCodeRowCount; ++i) {
    const ErrorCodeRow& row = kErrorCodeRows[i];
    JavaMessage m = MessageFromJava(row.code);
    EXPECT_EQ(m.utf8, row.message) << row.code;
    // Every message is Chinese or mixed text, never decoded as Latin-1 bytes.
    EXPECT_LT(static_cast<size_t>(m.chars), strlen(row.message)) << row.code;
  }
}

TEST(ErrorCodeTable, QuotedMessagesAreExact) {
  for (const Quoted& q : kQuoted) {
    EXPECT_STREQ(GetErrorCodeMessage(q.code), q.message) << q.code;
    EXPECT_EQ(MessageFromJava(q.code).utf8, q.message) << q.code;
  }
  JavaMessage ok = MessageFromJava(0);
  EXPECT_EQ(ok.utf8, "\xe6\x88\x90\xe5\x8a\x9f");  // 成功
  EXPECT_EQ(ok.chars, 2);
  JavaMessage state = MessageFromJava(-4);
  EXPECT_EQ(state.utf8, "\xe7\x8a\xb6\xe6\x80\x81\xe9\x94\x99\xe8\xaf\xaf");  // 状态错误
  EXPECT_EQ(state.chars, 4);
}

TEST(ErrorCodeTable, CodesWithoutARowAreUnknown) {
  // Gaps inside blocks, the next code past a block, positive event codes and the extremes.
  const int codes[] = {-10004307, -10003014, -10003050, -10003100, -10003108, -10004012, -20001001, -20001002,
                       -20007008, -20010005, -10009013, -5,        1,         10004301,  10003001,  20008004,
                       INT_MIN,   INT_MAX,   -30000000};
  for (int code : codes) {
    EXPECT_STREQ(GetErrorCodeMessage(code), "unknown error message") << code;
    EXPECT_EQ(MessageFromJava(code).utf8, "unknown error message") << code;
  }
}

TEST(ErrorCodeTable, LookupHandsOutTheSameConstantStorage) {
  EXPECT_EQ(GetErrorCodeMessage(-20008011), GetErrorCodeMessage(-20008011));
  EXPECT_EQ(ErrorCodeToMessage(-1), GetErrorCodeMessage(-1));
  std::set<const char*> pointers;
  for (int i = 0; i < kErrorCodeRowCount; ++i) pointers.insert(GetErrorCodeMessage(kErrorCodeRows[i].code));
  EXPECT_EQ(pointers.count(kUnknownErrorMessage), 0u);
}
