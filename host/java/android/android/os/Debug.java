package android.os;

public final class Debug {
    private Debug() {}

    public static class MemoryInfo {
        public int dalvikPss;
        public int nativePss;
        public int otherPss;

        public int getTotalPss() {
            return dalvikPss + nativePss + otherPss;
        }
    }
}
