package android.media;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;

/**
 * Stand-in: a streaming PCM track whose device drains the written frames at the sample rate while
 * playing. write blocks while more than the buffer is waiting to be played, as a device's does,
 * and returns early once the track is paused or stopped. Everything written is kept for tests.
 */
public class AudioTrack {
    public static final int PLAYSTATE_STOPPED = 1;
    public static final int PLAYSTATE_PAUSED = 2;
    public static final int PLAYSTATE_PLAYING = 3;
    public static final int MODE_STREAM = 1;
    public static final int ERROR_BAD_VALUE = -2;
    public static final int ENCODING_PCM_16BIT = 2;
    public static final int CHANNEL_OUT_MONO = 4;
    public static final int CHANNEL_OUT_STEREO = 12;

    /** Tests: the most recent track, and a play() that throws. */
    public static volatile AudioTrack sLast;
    public static volatile boolean sFailPlay;
    public static volatile boolean sFailConstructor;

    private final int sampleRate;
    private final int channels;
    private final int bufferFrames;
    private int playState = PLAYSTATE_STOPPED;
    private boolean released;
    private long writtenFrames;
    private long headFrames;
    private long lastNanos;
    private float left = 1f;
    private float right = 1f;
    private final ByteArrayOutputStream captured = new ByteArrayOutputStream();
    private final ArrayList<Long> writeEndNanos = new ArrayList<>();
    private final ArrayList<Integer> writeSizes = new ArrayList<>();

    private static int channelsOf(int config) {
        return config == CHANNEL_OUT_STEREO ? 2 : config == CHANNEL_OUT_MONO ? 1 : 0;
    }

    public static int getMinBufferSize(int sampleRateInHz, int channelConfig, int audioFormat) {
        int ch = channelsOf(channelConfig);
        if (sampleRateInHz < 4000 || sampleRateInHz > 192000 || ch == 0 || audioFormat != ENCODING_PCM_16BIT) {
            return ERROR_BAD_VALUE;
        }
        return sampleRateInHz / 25 * ch * 2;
    }

    public AudioTrack(int streamType, int sampleRateInHz, int channelConfig, int audioFormat, int bufferSizeInBytes,
                      int mode) {
        int ch = channelsOf(channelConfig);
        if (sFailConstructor || ch == 0 || mode != MODE_STREAM || bufferSizeInBytes <= 0
                || getMinBufferSize(sampleRateInHz, channelConfig, audioFormat) < 0) {
            throw new IllegalArgumentException("Invalid audio track parameters");
        }
        sampleRate = sampleRateInHz;
        channels = ch;
        bufferFrames = Math.max(1, bufferSizeInBytes / (ch * 2));
        sLast = this;
    }

    // The device's progress since the last look.
    private void advance() {
        long now = System.nanoTime();
        if (playState == PLAYSTATE_PLAYING) {
            long frames = (now - lastNanos) * sampleRate / 1000000000L;
            if (frames > 0) {
                headFrames = Math.min(writtenFrames, headFrames + frames);
                lastNanos += frames * 1000000000L / sampleRate;
            }
            if (headFrames == writtenFrames) lastNanos = now;
        } else {
            lastNanos = now;
        }
    }

    public synchronized void play() {
        if (released || sFailPlay) throw new IllegalStateException("play() called on uninitialized AudioTrack.");
        advance();
        playState = PLAYSTATE_PLAYING;
        lastNanos = System.nanoTime();
        notifyAll();
    }

    public synchronized void pause() {
        if (released) throw new IllegalStateException("pause() called on uninitialized AudioTrack.");
        advance();
        playState = PLAYSTATE_PAUSED;
        notifyAll();
    }

    public synchronized void stop() {
        if (released) throw new IllegalStateException("stop() called on uninitialized AudioTrack.");
        playState = PLAYSTATE_STOPPED;
        headFrames = 0;
        writtenFrames = 0;
        notifyAll();
    }

    public synchronized void flush() {
        if (playState != PLAYSTATE_PLAYING) writtenFrames = headFrames;
    }

    public synchronized void release() {
        released = true;
        playState = PLAYSTATE_STOPPED;
        notifyAll();
    }

    public synchronized int setStereoVolume(float leftGain, float rightGain) {
        left = leftGain;
        right = rightGain;
        return 0;
    }

    public synchronized int getPlayState() {
        return playState;
    }

    public synchronized int getPlaybackHeadPosition() {
        advance();
        return (int) headFrames;
    }

    public int write(byte[] audioData, int offsetInBytes, int sizeInBytes) {
        synchronized (this) {
            if (released) return -3;
            if (audioData == null || offsetInBytes < 0 || sizeInBytes < 0 || offsetInBytes + sizeInBytes > audioData.length) {
                return ERROR_BAD_VALUE;
            }
            advance();
            captured.write(audioData, offsetInBytes, sizeInBytes);
            writtenFrames += sizeInBytes / (channels * 2);
            try {
                while (playState == PLAYSTATE_PLAYING && writtenFrames - headFrames > bufferFrames) {
                    long waitFrames = writtenFrames - headFrames - bufferFrames;
                    long ms = Math.max(1, waitFrames * 1000 / sampleRate);
                    wait(ms);
                    advance();
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            writeEndNanos.add(System.nanoTime());
            writeSizes.add(sizeInBytes);
            return sizeInBytes;
        }
    }

    // Tests.
    public synchronized byte[] capturedBytes() {
        return captured.toByteArray();
    }

    public synchronized long[] writeEndNanos() {
        long[] out = new long[writeEndNanos.size()];
        for (int i = 0; i < out.length; i++) out[i] = writeEndNanos.get(i);
        return out;
    }

    public synchronized float leftVolume() {
        return left;
    }

    public synchronized boolean isReleased() {
        return released;
    }

    public int sampleRate() {
        return sampleRate;
    }

    public int channelCount() {
        return channels;
    }
}
