package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Stand-in: the pixels are in a direct buffer, so native code can lock their address. */
public final class Bitmap {
    public enum Config {
        ALPHA_8(1, 1),
        RGB_565(3, 2),
        ARGB_4444(4, 2),
        ARGB_8888(5, 4);

        final int nativeInt;
        final int bytesPerPixel;

        Config(int nativeInt, int bytesPerPixel) {
            this.nativeInt = nativeInt;
            this.bytesPerPixel = bytesPerPixel;
        }
    }

    private final int width;
    private final int height;
    private final int rowBytes;
    private final Config config;
    private final boolean hasAlpha;
    private final boolean premultiplied;
    private ByteBuffer pixels;
    private boolean recycled;

    /** Written by the libjnigraphics stand-in; read by tests. */
    public int lockCount;
    public int unlockCount;
    public int recycleCount;

    Bitmap(int width, int height, Config config, boolean hasAlpha, boolean premultiplied) {
        this.width = width;
        this.height = height;
        this.config = config;
        this.hasAlpha = hasAlpha;
        this.premultiplied = premultiplied;
        // Rows are padded to four bytes.
        this.rowBytes = (width * config.bytesPerPixel + 3) / 4 * 4;
        this.pixels = ByteBuffer.allocateDirect(Math.max(1, rowBytes * height)).order(ByteOrder.LITTLE_ENDIAN);
    }

    public static Bitmap createBitmap(int width, int height, Config config) {
        if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
        if (config == null) throw new NullPointerException("config");
        boolean alpha = config == Config.ARGB_8888 || config == Config.ARGB_4444 || config == Config.ALPHA_8;
        return new Bitmap(width, height, config, alpha, config == Config.ARGB_8888 || config == Config.ARGB_4444);
    }

    public int getWidth() { return width; }
    public int getHeight() { return height; }
    public int getRowBytes() { return rowBytes; }
    public int getByteCount() { return rowBytes * height; }
    public Config getConfig() { return config; }
    public boolean hasAlpha() { return hasAlpha; }
    public boolean isPremultiplied() { return premultiplied; }
    public boolean isRecycled() { return recycled; }

    public void recycle() {
        recycleCount++;
        recycled = true;
        pixels = null;
    }

    /** The format code of the NDK bitmap calls. */
    int getNdkFormat() {
        switch (config) {
            case ARGB_8888: return 1;
            case RGB_565: return 4;
            case ARGB_4444: return 7;
            case ALPHA_8: return 8;
            default: return 0;
        }
    }

    ByteBuffer pixelBuffer() { return pixels; }

    /** A copy of the pixel bytes, row padding included. */
    public byte[] copyPixels() {
        byte[] out = new byte[getByteCount()];
        if (pixels != null) pixels.duplicate().position(0).get(out, 0, out.length);
        return out;
    }

    void putPixel(int x, int y, int argb) {
        int a = (argb >>> 24) & 0xff, r = (argb >>> 16) & 0xff, g = (argb >>> 8) & 0xff, b = argb & 0xff;
        if (premultiplied && a != 255) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        int at = y * rowBytes + x * config.bytesPerPixel;
        switch (config) {
            case ARGB_8888:
                pixels.put(at, (byte) r).put(at + 1, (byte) g).put(at + 2, (byte) b).put(at + 3, (byte) a);
                break;
            case RGB_565:
                pixels.putShort(at, (short) (((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
                break;
            case ARGB_4444:
                pixels.putShort(at, (short) (((r >> 4) << 12) | ((g >> 4) << 8) | ((b >> 4) << 4) | (a >> 4)));
                break;
            case ALPHA_8:
                pixels.put(at, (byte) a);
                break;
        }
    }
}
