package com.vantor.cliprasdk.pylon.event;

import android.content.Context;
import java.util.Map;

/**
 * Host version of the SDK's event reporter: the configuration fields the natives read, the two
 * handle fields they write, the callbacks they look up, and the natives themselves.
 */
public class TarzoEventReporter {
    public String mClientID;
    public String mTerminalType;
    public String mDeviceModel;
    public int mBussinessType;
    public boolean mUseExternalAuth;
    public String mEndPoint;
    public String mProjectName;
    public String mLogStore;
    public String mAccessKey;
    public String mSecretKey;
    public String mSecurityToken;
    public String mExpireTime;
    public long mNativeHandler;
    public long mNativeCallback;

    public int callbacks;

    public void onEventReport(Map<String, String> event) {
        callbacks++;
    }

    public void onEventReportErrorOccur(int code) {
        callbacks++;
    }

    public void onStsWillExpireSoon(long value) {
        callbacks++;
    }

    public void onStsExpired() {
        callbacks++;
    }

    public native void initNative(Context context);

    public native long getIdNative();

    public native int setPublicParamNative(String text);

    public native int updatePublicParamNative(String key, String value);

    public native int sendEventNative(int eventId, String text);

    public native int flushEventNative(int eventId, String text);

    public native int resetAcessTokenInfoNative();

    public native void destoryNative();
}
