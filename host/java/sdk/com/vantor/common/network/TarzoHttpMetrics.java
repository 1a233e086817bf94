package com.vantor.common.network;

/** Timing of one exchange in milliseconds; -1 for a phase that was not reached. */
public final class TarzoHttpMetrics {
    public long totalTimeMs;
    public long connectTimeMs = -1;
    public long sendTimeMs = -1;
    public long responseTimeMs = -1;
    public long readTimeMs = -1;
}
