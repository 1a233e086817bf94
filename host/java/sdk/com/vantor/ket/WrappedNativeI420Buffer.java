package com.vantor.ket;

public class WrappedNativeI420Buffer implements VideoFrame.Buffer {
}
