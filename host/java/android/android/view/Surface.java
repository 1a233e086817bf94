package android.view;

import android.graphics.SurfaceTexture;

/** Stand-in of a producer surface: a size the native window stand-in makes its window from. */
public class Surface {
    private final int width;
    private final int height;
    private final SurfaceTexture texture;
    private boolean released;

    public Surface(int width, int height) {
        this.width = width;
        this.height = height;
        this.texture = null;
    }

    /** A surface whose pictures go to a surface texture. */
    public Surface(SurfaceTexture texture) {
        this.width = 0;
        this.height = 0;
        this.texture = texture;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    /** Host view: the surface texture behind this surface, or null. */
    public SurfaceTexture surfaceTexture() {
        return texture;
    }

    public boolean isValid() {
        return !released;
    }

    public void release() {
        released = true;
    }
}
