import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AuthStore, CONFIRM_EMAIL } from "./AuthStore";
import { SetNewPasswordScreen } from "./SetNewPasswordScreen";
import { SignInScreen } from "./SignInScreen";

const field = (label: string) => screen.getByLabelText(label);
const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("sign in and sign up", () => {
  it("refuses a password of blanks before asking the service", async () => {
    const signIn = vi.fn();
    AuthStore.setState({ signIn });
    render(<SignInScreen />);
    await userEvent.type(field("Email"), "a@example.com");
    await userEvent.type(field("Password"), "   ");
    await userEvent.click(button("Sign in"));
    expect(screen.getByRole("alert")).toHaveTextContent("Email and password are required.");
    expect(signIn).not.toHaveBeenCalled();
  });

  it("keeps the button disabled for an e-mail of blanks (the e-mail field drops them)", async () => {
    render(<SignInScreen />);
    await userEvent.type(field("Email"), "   ");
    await userEvent.type(field("Password"), "secret");
    expect(button("Sign in")).toBeDisabled();
  });

  it("disables the button until both fields have text, and shows the service's error verbatim", async () => {
    let answer: (text: string | null) => void = () => undefined;
    AuthStore.setState({ signIn: () => new Promise((resolve) => (answer = resolve)) });
    render(<SignInScreen />);
    expect(button("Sign in")).toBeDisabled();
    await userEvent.type(field("Email"), "a@example.com");
    await userEvent.type(field("Password"), "wrong");
    await userEvent.click(button("Sign in"));
    expect(button("Signing in...")).toBeDisabled();
    answer("Invalid login credentials");
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid login credentials");
    expect(field("Email")).toHaveValue("a@example.com");
    expect(field("Password")).toHaveValue("wrong");
  });

  it("signs up with the trimmed name and shows the verification view with the typed e-mail", async () => {
    const signUp = vi.fn().mockResolvedValue(CONFIRM_EMAIL);
    AuthStore.setState({ signUp });
    render(<SignInScreen />);
    await userEvent.click(button("Don't have an account? Sign up"));
    expect(screen.getByRole("heading")).toHaveTextContent("Create account");
    await userEvent.type(field("Full name"), "  Ada Lovelace ");
    await userEvent.type(field("Email"), "ada@example.com");
    await userEvent.type(field("Password"), "analytical");
    await userEvent.click(button("Sign up"));
    expect(signUp).toHaveBeenCalledWith("ada@example.com", "analytical", "Ada Lovelace");
    expect(await screen.findByRole("heading")).toHaveTextContent("Check your email");
    expect(
      screen.getByText("We sent a verification link to ada@example.com. Click the link to verify your account."),
    ).toBeInTheDocument();
    await userEvent.click(button("Back to sign in"));
    expect(screen.getByRole("heading")).toHaveTextContent("Welcome back");
    expect(field("Email")).toHaveValue("ada@example.com");
    expect(field("Password")).toHaveValue("");
  });

  it("offers the local mailbox only for a service on this machine", async () => {
    AuthStore.setState({ signUp: vi.fn().mockResolvedValue(CONFIRM_EMAIL) });
    render(<SignInScreen />);
    await userEvent.click(button("Don't have an account? Sign up"));
    await userEvent.type(field("Email"), "ada@example.com");
    await userEvent.type(field("Password"), "analytical");
    await userEvent.click(button("Sign up"));
    // The test build's service address is localbase's default on this machine.
    expect(await screen.findByRole("link", { name: "Open local mailbox" })).toHaveAttribute(
      "href",
      "http://127.0.0.1:54321/_mailbox",
    );
  });

  it("switching modes clears the error, the name and the password but keeps the e-mail", async () => {
    AuthStore.setState({ signIn: vi.fn().mockResolvedValue("Invalid login credentials") });
    render(<SignInScreen />);
    await userEvent.type(field("Email"), "a@example.com");
    await userEvent.type(field("Password"), "pw");
    await userEvent.click(button("Sign in"));
    await screen.findByRole("alert");
    await userEvent.click(button("Don't have an account? Sign up"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field("Email")).toHaveValue("a@example.com");
    expect(field("Password")).toHaveValue("");
  });
});

describe("password reset request", () => {
  it("disables the button for an empty e-mail, refuses blanks, and confirms the sent mail", async () => {
    const resetPassword = vi.fn().mockResolvedValue(null);
    AuthStore.setState({ resetPassword });
    render(<SignInScreen />);
    await userEvent.click(button("Forgot password?"));
    expect(screen.getByRole("heading")).toHaveTextContent("Reset password");
    expect(button("Send reset link")).toBeDisabled();
    await userEvent.type(field("Email"), "  ");
    expect(button("Send reset link")).toBeDisabled();
    await userEvent.type(field("Email"), "ada@example.com");
    await userEvent.click(button("Send reset link"));
    expect(resetPassword).toHaveBeenCalledWith("ada@example.com");
    expect(
      await screen.findByText("We sent a password reset link to ada@example.com. Click the link to set a new password."),
    ).toBeInTheDocument();
    await userEvent.click(button("Back to sign in"));
    expect(screen.getByRole("heading")).toHaveTextContent("Welcome back");
  });
});

describe("set new password", () => {
  it.each([
    { case: "too short", password: "12345", confirmation: "12345", shown: "Password must be at least 6 characters." },
    { case: "different", password: "123456", confirmation: "1234567", shown: "Passwords don't match." },
  ])("refuses a $case password", async ({ password, confirmation, shown }) => {
    const updatePassword = vi.fn();
    AuthStore.setState({ updatePassword });
    render(<SetNewPasswordScreen />);
    await userEvent.type(field("New password"), password);
    await userEvent.type(field("Confirm password"), confirmation);
    await userEvent.click(button("Update password"));
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(updatePassword).not.toHaveBeenCalled();
  });

  it("updates a matching password and shows the service's refusal", async () => {
    const updatePassword = vi.fn().mockResolvedValue("New password should be different from the old password.");
    AuthStore.setState({ updatePassword });
    render(<SetNewPasswordScreen />);
    expect(button("Update password")).toBeDisabled();
    await userEvent.type(field("New password"), "correct horse");
    await userEvent.type(field("Confirm password"), "correct horse");
    await userEvent.click(button("Update password"));
    expect(updatePassword).toHaveBeenCalledWith("correct horse");
    expect(await screen.findByRole("alert")).toHaveTextContent("New password should be different from the old password.");
  });
});
