package android.media;

import java.nio.ByteBuffer;
import java.util.HashMap;
import java.util.Map;

/** Stand-in of a codec format: integer and buffer entries by key. */
public final class MediaFormat {
    final Map<String, Integer> ints = new HashMap<>();
    final Map<String, ByteBuffer> buffers = new HashMap<>();
    String mime;

    public static MediaFormat createVideoFormat(String mime, int width, int height) {
        MediaFormat f = new MediaFormat();
        f.mime = mime;
        f.ints.put("width", width);
        f.ints.put("height", height);
        return f;
    }

    public static MediaFormat createAudioFormat(String mime, int sampleRate, int channelCount) {
        MediaFormat f = new MediaFormat();
        f.mime = mime;
        f.ints.put("sample-rate", sampleRate);
        f.ints.put("channel-count", channelCount);
        return f;
    }

    public void setInteger(String name, int value) {
        ints.put(name, value);
    }

    public int getInteger(String name) {
        Integer v = ints.get(name);
        if (v == null) throw new NullPointerException("no key " + name);
        return v;
    }

    public void setByteBuffer(String name, ByteBuffer value) {
        buffers.put(name, value);
    }
}
