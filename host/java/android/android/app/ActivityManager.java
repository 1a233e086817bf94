package android.app;

import android.content.pm.ConfigurationInfo;
import android.os.Debug;

/** Stand-in: tests set the memory and GL ES values it reports. */
public class ActivityManager {
    public static class MemoryInfo {
        public long availMem;
        public long totalMem;
        public long threshold;
        public boolean lowMemory;
    }

    public long totalMem;
    public int reqGlEsVersion;
    /** Total PSS (kB) reported for every process asked about. */
    public int totalPss;
    public int[] lastPids;

    public ConfigurationInfo getDeviceConfigurationInfo() {
        ConfigurationInfo info = new ConfigurationInfo();
        info.reqGlEsVersion = reqGlEsVersion;
        return info;
    }

    public void getMemoryInfo(MemoryInfo out) {
        out.totalMem = totalMem;
        out.availMem = totalMem / 2;
    }

    public Debug.MemoryInfo[] getProcessMemoryInfo(int[] pids) {
        lastPids = pids.clone();
        Debug.MemoryInfo[] infos = new Debug.MemoryInfo[pids.length];
        for (int i = 0; i < pids.length; i++) {
            infos[i] = new Debug.MemoryInfo();
            infos[i].otherPss = totalPss;
        }
        return infos;
    }
}
