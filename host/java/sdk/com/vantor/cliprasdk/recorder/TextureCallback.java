package com.vantor.cliprasdk.recorder;

/** Stand-in of the SDK's texture hook: called on the render thread around a camera texture. */
public interface TextureCallback {
    int onPreTexture(int texture, int width, int height);

    int onPostTexture(int texture, int width, int height);

    int onDestroyTexture();
}
