package android.media;

import java.util.ArrayList;
import java.util.List;

/** Stand-in of the platform codec list. Empty unless a test sets the codecs a device offers. */
public final class MediaCodecList {
    private static final List<MediaCodecInfo> codecs = new ArrayList<>();

    public static synchronized void setCodecs(MediaCodecInfo[] list) {
        codecs.clear();
        if (list != null) for (MediaCodecInfo i : list) codecs.add(i);
    }

    public static synchronized int getCodecCount() {
        return codecs.size();
    }

    public static synchronized MediaCodecInfo getCodecInfoAt(int index) {
        return codecs.get(index);
    }

    public MediaCodecList(int kind) {}

    public MediaCodecInfo[] getCodecInfos() {
        synchronized (MediaCodecList.class) {
            return codecs.toArray(new MediaCodecInfo[0]);
        }
    }
}
