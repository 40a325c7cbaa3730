import { CircleCheck, CircleX } from "lucide-react";
import { Toaster } from "sonner";

export function ToastHost() {
  return (
    <Toaster
      position="bottom-center"
      closeButton
      duration={4000}
      icons={{
        success: <CircleCheck size={18} color="#5F9155" />,
        error: <CircleX size={18} color="#B62C31" />,
      }}
      toastOptions={{
        style: { background: "#fff", fontFamily: "var(--page-font)", border: "1px solid #D1D5DB" },
      }}
    />
  );
}
