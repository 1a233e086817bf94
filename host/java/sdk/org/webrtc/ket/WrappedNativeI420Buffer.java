package org.webrtc.ket;

public class WrappedNativeI420Buffer implements VideoFrame.Buffer {
}
