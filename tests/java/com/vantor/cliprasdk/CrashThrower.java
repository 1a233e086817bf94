package com.vantor.cliprasdk;

/** Throws an uncaught exception from an SDK frame on a thread of its own and waits for it. */
public class CrashThrower {
  public static void throwOnThread(final String message, String threadName) throws InterruptedException {
    Thread t = new Thread(() -> fail(message), threadName);
    t.start();
    t.join();
  }

  private static void fail(String message) {
    throw new IllegalStateException(message);
  }
}
