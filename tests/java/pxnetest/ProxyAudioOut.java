package pxnetest;

import android.media.AudioTrack;

/** A replacement audio-output class with every method of the track; it chooses its own format. */
public class ProxyAudioOut extends AudioTrack {
    public ProxyAudioOut() {
        super(3, 48000, CHANNEL_OUT_MONO, ENCODING_PCM_16BIT, 3840, MODE_STREAM);
    }
}
