-- create-contact and update-contact. Both run as the caller: the row rules of "contacts" already
-- say what an owner may do, and the account behind an address is filled in by the table's own
-- trigger (private.fill_contact_account). Errors follow the convention of the task functions.

-- Returns the new contact's columns plus "invite_due": true when no account has the address yet,
-- so the caller should send an invitation.
create function public.create_contact(email text, nickname text default null) returns jsonb
language plpgsql security invoker
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  address text := private.trimmed(create_contact.email);
  created public.contacts;
begin
  if caller is null then
    raise exception 'Sign in to add contacts' using errcode = '28000';
  end if;
  if address is null or address !~ '^[^@[:space:]]+@[^@[:space:]]+$' then
    raise exception '"%" is not an e-mail address', coalesce(create_contact.email, '')
      using errcode = '22023';
  end if;

  begin
    insert into public.contacts (owner_id, contact_email, nickname)
    values (caller, address, nullif(private.trimmed(create_contact.nickname), ''))
    returning * into created;
  exception when unique_violation then
    raise exception '% is already in your contacts', address using errcode = '23505';
  end;

  return to_jsonb(created) || jsonb_build_object('invite_due', created.contact_user_id is null);
end
$$;

-- Renames one of the caller's contacts; an empty nickname clears it.
create function public.update_contact(contact_id uuid, nickname text) returns public.contacts
language plpgsql security invoker
set search_path = ''
as $$
declare
  changed public.contacts;
begin
  if auth.uid() is null then
    raise exception 'Sign in to change contacts' using errcode = '28000';
  end if;
  update public.contacts c
     set nickname = nullif(private.trimmed(update_contact.nickname), '')
   where c.id = update_contact.contact_id
  returning * into changed;
  if not found then
    raise exception 'Contact % is not among your contacts', update_contact.contact_id
      using errcode = 'P0002';
  end if;
  return changed;
end
$$;

revoke all on function public.create_contact(text, text) from public, anon;
revoke all on function public.update_contact(uuid, text) from public, anon;
grant execute on function public.create_contact(text, text) to authenticated;
grant execute on function public.update_contact(uuid, text) to authenticated;
