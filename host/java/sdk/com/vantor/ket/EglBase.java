package com.vantor.ket;

public class EglBase {
    public static class Context {
    }
}
