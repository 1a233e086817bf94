package com.vantor.cliprasdk.thumbnail;

import java.nio.ByteBuffer;

/** Stand-in of the SDK's thumbnail callback: the methods the natives call. */
public interface FileThumbnailsCallback {
    /** The buffer is the extractor's own: use or copy it within the call. */
    void onPicAvailable(ByteBuffer buffer, long timeUs, int width, int height);

    void onPicError(int code, long timeUs, boolean flag);

    void onError(int code);

    void onExit();
}
