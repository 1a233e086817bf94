package com.vantor.common.crash;

import android.content.Context;
import java.io.PrintWriter;
import java.io.StringWriter;

/**
 * Host stand-in of the SDK's Java crash hook: while registered and active it is the process's
 * uncaught-exception handler, hands each exception to the native side, then passes it on to the
 * handler it replaced.
 */
public class TarzoJavaCrash implements Thread.UncaughtExceptionHandler {
  private Thread.UncaughtExceptionHandler previous;
  private volatile boolean active;
  private boolean registered;

  public TarzoJavaCrash() {}

  public synchronized void register(Context context) {
    if (registered) return;
    previous = Thread.getDefaultUncaughtExceptionHandler();
    Thread.setDefaultUncaughtExceptionHandler(this);
    registered = true;
  }

  public synchronized void unRegister() {
    if (!registered) return;
    if (Thread.getDefaultUncaughtExceptionHandler() == this) Thread.setDefaultUncaughtExceptionHandler(previous);
    registered = false;
  }

  public void active() { active = true; }

  public void inactive() { active = false; }

  public boolean isActive() { return active; }

  /** What the application's lifecycle observer reports on Android. */
  public void onForegroundChange(boolean foreground) { nativeForegroundChange(foreground); }

  @Override
  public void uncaughtException(Thread thread, Throwable error) {
    if (active) {
      StringWriter text = new StringWriter();
      error.printStackTrace(new PrintWriter(text));
      nativeOnCrashCallback((int) ProcessHandle.current().pid(), thread.getId(), thread.getName(), text.toString());
    }
    Thread.UncaughtExceptionHandler next = previous;
    if (next != null) next.uncaughtException(thread, error);
  }

  private native void nativeOnCrashCallback(int pid, long tid, String threadName, String stack);

  private native void nativeForegroundChange(boolean foreground);
}
