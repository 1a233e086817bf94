package android.media;

/** Stand-in of one codec of the platform list; tests describe a device's codecs with it. */
public class MediaCodecInfo {
    public static class CodecProfileLevel {
        public int profile;
        public int level;

        public CodecProfileLevel() {}

        public CodecProfileLevel(int profile, int level) {
            this.profile = profile;
            this.level = level;
        }
    }

    public static class VideoCapabilities {
        private final int maxWidth;
        private final int maxHeight;

        VideoCapabilities(int maxWidth, int maxHeight) {
            this.maxWidth = maxWidth;
            this.maxHeight = maxHeight;
        }

        public boolean isSizeSupported(int width, int height) {
            return width > 0 && height > 0 && width <= maxWidth && height <= maxHeight;
        }
    }

    public static class CodecCapabilities {
        public CodecProfileLevel[] profileLevels;
        private final VideoCapabilities video;

        CodecCapabilities(CodecProfileLevel[] levels, VideoCapabilities video) {
            this.profileLevels = levels;
            this.video = video;
        }

        public boolean isFeatureSupported(String name) {
            return false;
        }

        public VideoCapabilities getVideoCapabilities() {
            return video;
        }
    }

    private final String name;
    private final boolean encoder;
    private final String[] types;
    private final CodecCapabilities caps;
    private final boolean capsThrow;

    /** A codec of the given types, sizes up to maxWidth x maxHeight, and profile values. */
    public MediaCodecInfo(String name, boolean encoder, String[] types, int maxWidth, int maxHeight, int[] profiles,
                          boolean capsThrow) {
        this.name = name;
        this.encoder = encoder;
        this.types = types;
        CodecProfileLevel[] levels = new CodecProfileLevel[profiles == null ? 0 : profiles.length];
        for (int i = 0; i < levels.length; i++) levels[i] = new CodecProfileLevel(profiles[i], 1);
        this.caps = new CodecCapabilities(levels, new VideoCapabilities(maxWidth, maxHeight));
        this.capsThrow = capsThrow;
    }

    public String getName() {
        return name;
    }

    public boolean isEncoder() {
        return encoder;
    }

    public String[] getSupportedTypes() {
        return types.clone();
    }

    public CodecCapabilities getCapabilitiesForType(String type) {
        if (capsThrow) throw new IllegalArgumentException("unsupported type " + type);
        return caps;
    }
}
