// The signed-in user and session. Operations answer an error text (or null) and never throw.
import type { Session, User } from "@supabase/supabase-js";
import { createStore, useStore } from "zustand";
import { inShell } from "../shell/bridge";
import { onDeepLink } from "../shell/native";
import { parseAuthCallback } from "./authCallback";
import { AUTH_CALLBACK_URL, hostedClient } from "./hostedClient";

export const CONFIRM_EMAIL = "CONFIRM_EMAIL";

interface AuthState {
  user: User | null;
  session: Session | null;
  loading: boolean;
  passwordRecovery: boolean;
  initialize(): Promise<void>;
  signUp(email: string, password: string, name?: string): Promise<string | null>;
  signIn(email: string, password: string): Promise<string | null>;
  resetPassword(email: string): Promise<string | null>;
  updatePassword(password: string): Promise<string | null>;
  clearPasswordRecovery(): void;
  signOut(): Promise<void>;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

// The store's subscriptions live as long as the page: token refreshes must always reach it.
let initialized = false;

export const AuthStore = createStore<AuthState>()((set) => {
  const applySession = (session: Session | null) => set({ session, user: session?.user ?? null });

  async function handleDeepLink(link: string) {
    const callback = parseAuthCallback(link);
    if (!callback) return;
    const auth = hostedClient().auth;
    if (callback.kind === "tokens") {
      const { error } = await auth.setSession({
        access_token: callback.accessToken,
        refresh_token: callback.refreshToken,
      });
      if (error) console.error("Deep link auth failed:", error.message);
      else if (callback.recovery) set({ passwordRecovery: true });
      return;
    }
    const { error } = await auth.exchangeCodeForSession(callback.code);
    if (error) console.error("Deep link code exchange failed:", error.message);
  }

  return {
    user: null,
    session: null,
    loading: true,
    passwordRecovery: false,

    async initialize() {
      if (initialized) return;
      initialized = true;
      try {
        if (inShell()) {
          onDeepLink((links) => {
            if (links[0] !== undefined) {
              handleDeepLink(links[0]).catch((error: unknown) => console.error("Deep link auth failed:", messageOf(error)));
            }
          });
        }
        const auth = hostedClient().auth;
        const { data, error } = await auth.getSession();
        if (error) throw error;
        set({ session: data.session, user: data.session?.user ?? null, loading: false });
        auth.onAuthStateChange((event, session) => {
          applySession(session);
          if (event === "PASSWORD_RECOVERY") set({ passwordRecovery: true });
        });
      } catch (error) {
        console.error("Auth init failed:", messageOf(error));
        set({ session: null, user: null, loading: false });
      }
    },

    async signUp(email, password, name) {
      try {
        const { data, error } = await hostedClient().auth.signUp({
          email,
          password,
          options: { emailRedirectTo: AUTH_CALLBACK_URL, ...(name ? { data: { name } } : {}) },
        });
        if (error) return error.message;
        return data.session ? null : CONFIRM_EMAIL;
      } catch (error) {
        return messageOf(error);
      }
    },

    async signIn(email, password) {
      try {
        const { data, error } = await hostedClient().auth.signInWithPassword({ email, password });
        if (error) return error.message;
        if (data.session) applySession(data.session);
        return null;
      } catch (error) {
        return messageOf(error);
      }
    },

    async resetPassword(email) {
      try {
        const { error } = await hostedClient().auth.resetPasswordForEmail(email, { redirectTo: AUTH_CALLBACK_URL });
        return error ? error.message : null;
      } catch (error) {
        return messageOf(error);
      }
    },

    async updatePassword(password) {
      try {
        const { error } = await hostedClient().auth.updateUser({ password });
        if (error) return error.message;
        set({ passwordRecovery: false });
        return null;
      } catch (error) {
        return messageOf(error);
      }
    },

    clearPasswordRecovery() {
      set({ passwordRecovery: false });
    },

    async signOut() {
      try {
        await hostedClient().auth.signOut();
      } catch (error) {
        console.error("Sign out failed:", messageOf(error));
      }
      set({ user: null, session: null, passwordRecovery: false });
    },
  };
});

export const useAuth = <Selected>(select: (state: AuthState) => Selected) => useStore(AuthStore, select);
