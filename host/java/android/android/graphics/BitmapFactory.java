package android.graphics;

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.ByteArrayInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import javax.imageio.ImageIO;

/** Stand-in that really decodes PNG and JPEG (through javax.imageio). Counts which entry was used. */
public class BitmapFactory {
    public static class Options {
        public Bitmap.Config inPreferredConfig = Bitmap.Config.ARGB_8888;
        public boolean inPremultiplied = true;
        public int outWidth;
        public int outHeight;

        public Options() {}
    }

    public static int decodeFileCalls;
    public static int decodeStreamCalls;
    public static int decodeByteArrayCalls;

    public static Bitmap decodeFile(String pathName) {
        return decodeFile(pathName, null);
    }

    public static Bitmap decodeFile(String pathName, Options opts) {
        decodeFileCalls++;
        if (pathName == null) return null;
        try (InputStream in = new FileInputStream(pathName)) {
            return decode(in, opts);
        } catch (IOException e) {
            return null;
        }
    }

    public static Bitmap decodeStream(InputStream is) {
        return decodeStream(is, null, null);
    }

    public static Bitmap decodeStream(InputStream is, Rect outPadding, Options opts) {
        decodeStreamCalls++;
        if (is == null) return null;
        return decode(is, opts);
    }

    public static Bitmap decodeByteArray(byte[] data, int offset, int length) {
        return decodeByteArray(data, offset, length, null);
    }

    public static Bitmap decodeByteArray(byte[] data, int offset, int length, Options opts) {
        decodeByteArrayCalls++;
        if (data == null || offset < 0 || length < 0 || offset + length > data.length) {
            throw new ArrayIndexOutOfBoundsException();
        }
        return decode(new ByteArrayInputStream(data, offset, length), opts);
    }

    public static void resetCounts() {
        decodeFileCalls = decodeStreamCalls = decodeByteArrayCalls = 0;
    }

    private static Bitmap decode(InputStream in, Options opts) {
        BufferedImage img;
        try {
            img = ImageIO.read(in);
        } catch (IOException | RuntimeException e) {
            return null;
        }
        if (img == null) return null;
        Bitmap.Config config = opts != null && opts.inPreferredConfig != null ? opts.inPreferredConfig
                                                                               : Bitmap.Config.ARGB_8888;
        boolean wantPremultiplied = opts == null || opts.inPremultiplied;
        boolean alpha = img.getColorModel().hasAlpha();
        int w = img.getWidth(), h = img.getHeight();
        boolean premultiplied = wantPremultiplied && alpha
                && (config == Bitmap.Config.ARGB_8888 || config == Bitmap.Config.ARGB_4444);
        Bitmap bitmap = new Bitmap(w, h, config, alpha || config == Bitmap.Config.ALPHA_8, premultiplied);
        Raster raster = img.getRaster();
        // Grey images are read as stored: their colour space is linear, getRGB would re-encode them.
        boolean grey = raster.getNumBands() <= 2 && img.getColorModel().getNumColorComponents() == 1
                && raster.getSampleModel().getSampleSize(0) == 8 && img.getType() != BufferedImage.TYPE_BYTE_INDEXED;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int argb;
                if (grey) {
                    int v = raster.getSample(x, y, 0);
                    int a = raster.getNumBands() == 2 ? raster.getSample(x, y, 1) : 255;
                    argb = (a << 24) | (v << 16) | (v << 8) | v;
                } else {
                    argb = img.getRGB(x, y);
                }
                bitmap.putPixel(x, y, argb);
            }
        }
        if (opts != null) {
            opts.outWidth = w;
            opts.outHeight = h;
        }
        return bitmap;
    }
}
